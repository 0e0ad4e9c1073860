/*
 * Builds a command's help and usage text as one string. HelpString puts the trimmed description
 * before UsageString, which appends its sections in a fixed order and takes the option lines from
 * FlagUsages. Most sections bring their own leading blank line, so one that is left out leaves no
 * gap. InitDefaultHelpFlag has to run before the text is built, or "-h, --help" is missing from
 * the option list.
 */
#include "cli/usage.h"

#include <algorithm>

#include "base/quote.h"
#include "cli/text.h"

namespace cli {

namespace {

// The narrowest name column, shared by the command list and the help topics.
constexpr size_t kMinNamePadding = 11;

bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string TrimTrailingSpace(std::string text) {
  while (!text.empty() && IsSpaceByte(text.back())) text.pop_back();
  return text;
}

// Counts code points, so that a padded field lines up however its name is encoded.
size_t DisplayLength(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é" counts
    // once.
    if ((c & 0xc0) != 0x80) ++count;
  }
  return count;
}

// Text that is already wide enough is returned whole, never cut; callers add the separating space
// themselves.
std::string PadRight(const std::string& text, size_t width) {
  size_t length = DisplayLength(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

// The width comes from the parent, so all siblings in one list share a column.
size_t NamePadding(const Command& command) {
  if (command.Parent() == nullptr) return kMinNamePadding;
  return std::max(kMinNamePadding, command.Parent()->MaxChildNameLength());
}

bool HasAvailableFlags(const Command& command) { return !command.Flags().empty(); }

// A help topic can't run and has no available subcommands: it exists for its text alone. The
// parent's help command is recognised by address, not by name.
bool IsAdditionalHelpTopic(const Command& command) {
  if (command.Runnable() || command.hidden) return false;
  if (command.Parent() != nullptr && command.Parent()->help_command == &command) return false;
  return !HasAvailableSubCommands(command);
}

bool HasHelpSubCommands(const Command& command) {
  for (const Command* child : command.Commands()) {
    if (IsAdditionalHelpTopic(*child)) return true;
  }
  return false;
}

// A name in grave accents inside the help text names the value: "the `dir` to use"
// shows as "--cwd dir" with the accents dropped from the text.
void SplitValueName(const Flag& flag, std::string& value_name, std::string& usage) {
  // Copied first, so a text with no accents, or with only one, comes out unchanged.
  usage = flag.usage;
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      // In "the `dir` to use" the accents are at 4 and 8, so three characters from 5 give "dir".
      // The name must be taken before the next line rewrites `usage`.
      value_name = usage.substr(open + 1, close - open - 1);
      usage = usage.substr(0, open) + value_name + usage.substr(close + 1);
      return;
    }
  }
  // Without a named value a string option shows "string", and a boolean shows nothing, as it needs
  // no value.
  value_name = flag.type == FlagType::kString ? "string" : "";
}

// Tells FlagUsages to leave out "(default ...)" where it would only say false or an empty string.
bool DefaultIsZero(const Flag& flag) {
  if (flag.type == FlagType::kBool) return flag.default_value == "false";
  return flag.default_value.empty();
}

}  // namespace

std::string UseLine(const Command& command) {
  std::string line = command.Parent() != nullptr
                         ? command.Parent()->CommandPath() + " " + command.use
                         : command.use;
  if (command.disable_flags_in_use_line) return line;
  // A use text that already places "[flags]" itself doesn't get a second one.
  if (HasAvailableFlags(command) && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// Works in two passes, since the help column is known only once every option part has been
// measured.
std::string FlagUsages(const Command& command) {
  struct Line {
    std::string head;
    std::string tail;
  };
  std::vector<Line> lines;
  size_t widest = 0;
  for (const Flag* flag : command.SortedFlags()) {
    Line line;
    if (flag->shorthand != 0) {
      line.head = std::string("  -") + flag->shorthand + ", --" + flag->name;
    } else {
      // Six spaces stand in for "  -o, ", so long names line up with or without a short form.
      line.head = "      --" + flag->name;
    }
    std::string value_name;
    std::string usage;
    SplitValueName(*flag, value_name, usage);
    if (!value_name.empty()) line.head += " " + value_name;
    // Holds one more than the longest option part. "  -o, --folder string" is 21 long, so `widest`
    // is 22 and its help starts at column 24. "      --cwd string" is 18 long and gets 22 - 18 + 2
    // = 6 spaces, reaching the same column.
    widest = std::max(widest, line.head.size() + 1);
    line.tail = usage;
    if (!DefaultIsZero(*flag)) {
      if (flag->type == FlagType::kString) {
        line.tail += " (default " + base::Quote(flag->default_value) + ")";
      } else {
        line.tail += " (default " + flag->default_value + ")";
      }
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const Line& line : lines) {
    // Help texts start three columns after the widest option part; a help text
    // of several lines keeps that column on its later lines.
    out += line.head;
    out += std::string(widest - line.head.size() + 2, ' ');
    out += ReplaceAll(line.tail, "\n", "\n" + std::string(widest + 2, ' '));
    out += "\n";
  }
  return out;
}

std::string UsageString(const Command& command) {
  const bool subcommands = HasAvailableSubCommands(command);
  std::string s = "Usage:";
  if (command.Runnable()) s += "\n  " + UseLine(command);
  if (subcommands) s += "\n  " + command.CommandPath() + " [command]";
  if (!command.aliases.empty()) {
    s += "\n\nAliases:\n  " + command.Name();
    for (const std::string& alias : command.aliases) s += ", " + alias;
  }
  if (!command.example.empty()) s += "\n\nExamples:\n" + command.example;
  if (subcommands) {
    s += "\n\nAvailable Commands:";
    for (const Command* child : command.SortedCommands()) {
      // "help" is listed by name even when it doesn't count as available.
      if (IsAvailableCommand(*child) || child->Name() == "help") {
        s += "\n  " + PadRight(child->Name(), NamePadding(*child)) + " " + child->short_description;
      }
    }
  }
  // Trimming removes the last option's line feed, which would otherwise add a second blank line
  // before the next section.
  if (HasAvailableFlags(command)) s += "\n\nFlags:\n" + TrimTrailingSpace(FlagUsages(command));
  if (HasHelpSubCommands(command)) {
    // Measured over all children, not just the topics, and over full command paths, because that
    // is what this list prints.
    size_t width = 0;
    for (const Command* child : command.Commands()) {
      width = std::max(width, child->CommandPath().size());
    }
    s += "\n\nAdditional help topics:";
    for (const Command* child : command.SortedCommands()) {
      if (IsAdditionalHelpTopic(*child)) {
        s += "\n  " + PadRight(child->CommandPath(), std::max(width, kMinNamePadding)) + " " +
             child->short_description;
      }
    }
  }
  if (subcommands) {
    s += "\n\nUse \"" + command.CommandPath() +
         " [command] --help\" for more information about a command.";
  }
  s += "\n";
  return s;
}

std::string HelpString(const Command& command) {
  std::string out;
  // Both branches are strings of the command, so the reference binds to the chosen one without a
  // copy.
  const std::string& description =
      command.long_description.empty() ? command.short_description : command.long_description;
  if (!description.empty()) out += TrimTrailingSpace(description) + "\n\n";
  // A command that neither runs nor has children, such as a help topic, shows its description
  // alone.
  if (command.Runnable() || !command.Commands().empty()) out += UsageString(command);
  return out;
}

void InitDefaultHelpFlag(Command& command) {
  if (command.FindFlag("help") != nullptr) return;
  std::string name = command.Name();
  // The name is read once, here; the help text doesn't follow a later change to it.
  command.AddBoolFlag("help", 'h', false, "help for " + (name.empty() ? "this command" : name));
}

}  // namespace cli
