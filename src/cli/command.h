#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace cli {

enum class FlagType { kString, kBool };

// What the shell completion offers for an option's value.
enum class ValueCompletion { kFiles, kDirectories, kNothing };

// One option of a command. Values are kept as text; a boolean holds "true" or
// "false" once parsed.
struct Flag {
  std::string name;    // long form, without the dashes
  char shorthand = 0;  // 0: no short form
  FlagType type = FlagType::kString;
  std::string usage;
  std::string default_value;
  std::string value;
  bool changed = false;
  ValueCompletion completion = ValueCompletion::kFiles;
};

struct Command;

// A command's action: the command it runs for and its positional arguments.
using Action = std::function<void(const Command& command, const std::vector<std::string>& args)>;

// Checks the positional arguments before the action runs; fails to reject
// them. A command without a check takes any arguments.
using ArgsCheck =
    std::function<base::Status(const Command& command, const std::vector<std::string>& args)>;

// A node of the command tree. Children are either borrowed (commands that live
// elsewhere for the whole run, such as the program's own globals) or owned (the
// ones the library adds itself). A command is never copied: children point back
// at their parent.
struct Command {
  std::string use;  // the name first, then anything shown after it: "help [command]"
  std::string short_description;
  std::string long_description;
  std::string example;
  std::vector<std::string> aliases;
  bool hidden = false;
  bool disable_flag_parsing = false;  // every argument reaches the action untouched
  bool disable_flags_in_use_line = false;
  ArgsCheck args_check;
  Action action;

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Name() const;
  std::string CommandPath() const;
  bool Runnable() const { return static_cast<bool>(action); }
  bool HasAlias(std::string_view name) const;
  Command* Parent() const { return parent_; }
  const Command& Root() const;
  Command& Root();

  void AddCommand(Command* child);                      // borrowed
  Command* AddCommand(std::unique_ptr<Command> child);  // owned
  void RemoveCommand(const Command* child);
  const std::vector<Command*>& Commands() const { return children_; }
  std::vector<const Command*> SortedCommands() const;
  // The widest name among all children ever added, for the command list.
  size_t MaxChildNameLength() const { return max_child_name_length_; }

  void AddStringFlag(std::string name, char shorthand, std::string default_value,
                     std::string usage);
  void AddBoolFlag(std::string name, char shorthand, bool default_value, std::string usage);
  Flag* FindFlag(std::string_view name);
  const Flag* FindFlag(std::string_view name) const;
  Flag* FindShorthand(char c);
  const Flag* FindShorthand(char c) const;
  const std::vector<Flag>& Flags() const { return flags_; }
  std::vector<const Flag*> SortedFlags() const;

  // The current text of an option; empty when the command has no such option.
  std::string String(std::string_view name) const;
  // True when the option exists and holds a true value.
  bool Bool(std::string_view name) const;

  // The arguments left after option parsing.
  const std::vector<std::string>& PositionalArgs() const { return positional_; }
  void SetPositionalArgs(std::vector<std::string> args) { positional_ = std::move(args); }

  // The `help` command the library attached here, if any.
  Command* help_command = nullptr;

 private:
  Command* parent_ = nullptr;
  std::vector<Command*> children_;
  std::vector<std::unique_ptr<Command>> owned_children_;
  std::vector<Flag> flags_;
  std::vector<std::string> positional_;
  size_t max_child_name_length_ = 0;
};

// Shown in command lists and suggested: not hidden, not the parent's help
// command, and either runnable or with shown subcommands of its own.
bool IsAvailableCommand(const Command& command);
bool HasAvailableSubCommands(const Command& command);

}  // namespace cli
