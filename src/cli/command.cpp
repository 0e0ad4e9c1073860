/*
 * Keeps the tree of commands and the options each one holds. Adding a child sets its parent
 * pointer, and paths, the root and availability are worked out by following those links whenever
 * they are asked for. Lookups hand out pointers into the tree, which last only while the command
 * or option list behind them stays as it is.
 */
#include "cli/command.h"

#include <algorithm>

namespace cli {

std::string Command::Name() const {
  // Without a space, find gives npos and substr takes the whole text. "help [command]" gives
  // "help".
  size_t end = use.find(' ');
  return use.substr(0, end);
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

void Command::AddCommand(Command* child) {
  child->parent_ = this;
  // The name is measured now, so `use` must be set before the command is added.
  max_child_name_length_ = std::max(max_child_name_length_, child->Name().size());
  children_.push_back(child);
}

Command* Command::AddCommand(std::unique_ptr<Command> child) {
  // The plain pointer is taken before the move empties `child`. It stays good when the owning
  // vector grows, since only the unique_ptrs move.
  Command* raw = child.get();
  owned_children_.push_back(std::move(child));
  AddCommand(raw);
  return raw;
}

void Command::RemoveCommand(const Command* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  (*it)->parent_ = nullptr;
  children_.erase(it);
  // An owned command is destroyed below, and this pointer would be left dangling.
  if (help_command == child) help_command = nullptr;
  auto owned =
      std::find_if(owned_children_.begin(), owned_children_.end(),
                   [child](const std::unique_ptr<Command>& c) { return c.get() == child; });
  // Destroys an owned child, so the caller's pointer is dead afterwards. A borrowed one isn't
  // found here and lives on without a parent.
  if (owned != owned_children_.end()) owned_children_.erase(owned);
}

std::vector<const Command*> Command::SortedCommands() const {
  std::vector<const Command*> sorted(children_.begin(), children_.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return sorted;
}

void Command::AddStringFlag(std::string name, char shorthand, std::string default_value,
                            std::string usage) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.type = FlagType::kString;
  flag.usage = std::move(usage);
  // Copied here, before the next line moves the text away.
  flag.value = default_value;
  flag.default_value = std::move(default_value);
  flags_.push_back(std::move(flag));
}

void Command::AddBoolFlag(std::string name, char shorthand, bool default_value, std::string usage) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.type = FlagType::kBool;
  flag.usage = std::move(usage);
  flag.default_value = default_value ? "true" : "false";
  flag.value = flag.default_value;
  flag.completion = ValueCompletion::kNothing;
  flags_.push_back(std::move(flag));
}

// The pointer leads into a vector, so adding another option may invalidate it.
Flag* Command::FindFlag(std::string_view name) {
  for (Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

const Flag* Command::FindFlag(std::string_view name) const {
  return const_cast<Command*>(this)->FindFlag(name);
}

Flag* Command::FindShorthand(char c) {
  // 0 marks an option without a short form, and searching for it would find the first such option.
  if (c == 0) return nullptr;
  for (Flag& flag : flags_) {
    if (flag.shorthand == c) return &flag;
  }
  return nullptr;
}

const Flag* Command::FindShorthand(char c) const {
  return const_cast<Command*>(this)->FindShorthand(c);
}

std::vector<const Flag*> Command::SortedFlags() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return sorted;
}

std::string Command::String(std::string_view name) const {
  const Flag* flag = FindFlag(name);
  // An unknown option and one set to empty text look the same to the caller.
  return flag == nullptr ? std::string() : flag->value;
}

bool Command::Bool(std::string_view name) const {
  const Flag* flag = FindFlag(name);
  return flag != nullptr && flag->type == FlagType::kBool && flag->value == "true";
}

// Calls IsAvailableCommand, which calls back for the child's own children, so the search goes down
// until it meets something runnable. A group whose children are all hidden isn't available.
bool HasAvailableSubCommands(const Command& command) {
  for (const Command* child : command.Commands()) {
    if (IsAvailableCommand(*child)) return true;
  }
  return false;
}

bool IsAvailableCommand(const Command& command) {
  if (command.hidden) return false;
  if (command.Parent() != nullptr && command.Parent()->help_command == &command) return false;
  return command.Runnable() || HasAvailableSubCommands(command);
}

}  // namespace cli
