/*
 * Separates a command's options from its words, in two ways that have to agree. ParseFlags does
 * the real parsing: ParseLong and ParseShort store values through SetFlag and report how many
 * further arguments they took. StripFlags and ArgsMinusFirst change nothing and only walk the list
 * to find command names, with TakesNextArgument telling which arguments are option values. The
 * same list can split differently for different commands, since the declared option types decide.
 */
#include "cli/parse.h"

#include "base/quote.h"
#include "cli/text.h"

namespace cli {

namespace {

bool Contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// A boolean option takes no separate value; everything else does.
bool IsBoolFlag(const Command& command, std::string_view name) {
  // An unknown name counts as not boolean, so the word after it is taken for its value.
  const Flag* flag = command.FindFlag(name);
  return flag != nullptr && flag->type == FlagType::kBool;
}

bool IsBoolShorthand(const Command& command, std::string_view letters) {
  if (letters.empty()) return false;
  const Flag* flag = command.FindShorthand(letters[0]);
  return flag != nullptr && flag->type == FlagType::kBool;
}

// True when `arg` is an option written so that its value is the next argument.
bool TakesNextArgument(const Command& command, std::string_view arg) {
  // Both callers stop at "--" before asking, since here it would be read as an option with an
  // empty name. A string option written "-o" takes the next argument, while "-oa" and "-o=a" carry
  // their value.
  if (Contains(arg, '=')) return false;
  if (StartsWith(arg, "--")) return !IsBoolFlag(command, arg.substr(2));
  return StartsWith(arg, "-") && arg.size() == 2 && !IsBoolShorthand(command, arg.substr(1));
}

std::string FlagDisplayName(const Flag& flag) {
  if (flag.shorthand != 0) return std::string("-") + flag.shorthand + ", --" + flag.name;
  return "--" + flag.name;
}

base::Status SetFlag(Flag& flag, const std::string& value) {
  if (flag.type == FlagType::kBool) {
    std::optional<bool> parsed = ParseBool(value);
    if (!parsed) {
      return base::Status::Error("invalid argument " + base::Quote(value) + " for " +
                                 base::Quote(FlagDisplayName(flag)) + " flag: parsing " +
                                 base::Quote(value) + ": invalid syntax");
    }
    // Stored in one spelling, so "1" and "T" both become "true". A bad text returns above, leaving
    // value and changed as they were.
    flag.value = *parsed ? "true" : "false";
  } else {
    flag.value = value;
  }
  flag.changed = true;
  return base::OkStatus();
}

struct Step {
  ParseOutcome outcome;
  size_t consumed = 0;  // arguments taken after the current one
};

// rest is the whole argument list and next the index just after arg, so a separate value is
// rest[next].
Step ParseLong(Command& command, const std::string& arg, const std::vector<std::string>& rest,
               size_t next) {
  Step step;
  std::string name = arg.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    step.outcome = {ParseStatus::kError, "bad flag syntax: " + arg};
    return step;
  }
  // Cut at the first equals sign: "--cwd=a=b" gives "a=b", and "--cwd=" gives an empty value,
  // which still counts as given.
  size_t equals = name.find('=');
  std::optional<std::string> value;
  if (equals != std::string::npos) {
    value = name.substr(equals + 1);
    name.resize(equals);
  }
  Flag* flag = command.FindFlag(name);
  if (flag == nullptr) {
    if (name == "help") {
      step.outcome.status = ParseStatus::kHelp;
    } else {
      step.outcome = {ParseStatus::kError, "unknown flag: --" + name};
    }
    return step;
  }
  if (!value) {
    // A boolean does not look ahead: in "--toggle false" the second word stays positional.
    if (flag->type == FlagType::kBool) {
      value = "true";
    } else if (next < rest.size()) {
      // Taken whatever it looks like, so "--folder --cwd" sets folder to "--cwd".
      value = rest[next];
      step.consumed = 1;
    } else {
      step.outcome = {ParseStatus::kError, "flag needs an argument: " + arg};
      return step;
    }
  }
  if (base::Status set = SetFlag(*flag, *value); !set.ok()) {
    step.outcome = {ParseStatus::kError, set.message()};
  }
  return step;
}

Step ParseShort(Command& command, const std::string& arg, const std::vector<std::string>& rest,
                size_t next) {
  Step step;
  // Errors name the whole argument without its dash, not the letters left of
  // it: in "-tx" the user typed "tx", not "x".
  const std::string typed = arg.substr(1);
  std::string letters = typed;
  // Handles one letter per round. With a boolean t and a string o, "-toa" sets t to "true", then
  // gives o the value "a" and ends, because remaining is cleared.
  while (!letters.empty()) {
    char c = letters[0];
    std::string remaining = letters.substr(1);
    Flag* flag = command.FindShorthand(c);
    if (flag == nullptr) {
      if (c == 'h') {
        step.outcome.status = ParseStatus::kHelp;
      } else {
        step.outcome = {ParseStatus::kError, "unknown shorthand flag: " +
                                                 base::QuoteChar(static_cast<unsigned char>(c)) +
                                                 " in -" + typed};
      }
      return step;
    }
    std::string value;
    // Needs text after the sign: "-o=a" gives "a", while "-o=" has only two characters here and
    // gives a string option the value "=".
    if (letters.size() > 2 && letters[1] == '=') {
      value = letters.substr(2);
      remaining.clear();
    } else if (flag->type == FlagType::kBool) {
      value = "true";
    } else if (letters.size() > 1) {
      value = letters.substr(1);
      remaining.clear();
    } else if (next < rest.size()) {
      value = rest[next];
      step.consumed = 1;
    } else {
      step.outcome = {ParseStatus::kError,
                      "flag needs an argument: " + base::QuoteChar(static_cast<unsigned char>(c)) +
                          " in -" + typed};
      return step;
    }
    if (base::Status set = SetFlag(*flag, value); !set.ok()) {
      step.outcome = {ParseStatus::kError, set.message()};
      return step;
    }
    letters = remaining;
  }
  return step;
}

}  // namespace

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

ParseOutcome ParseFlags(Command& command, const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  ParseOutcome outcome;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i++];
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                        args.end());
      break;
    }
    Step step =
        arg[1] == '-' ? ParseLong(command, arg, args, i) : ParseShort(command, arg, args, i);
    // i already points past arg, so adding consumed steps over a value taken from the list.
    i += step.consumed;
    if (step.outcome.status != ParseStatus::kOk) {
      outcome = step.outcome;
      break;
    }
  }
  // Also stored after an error or a help request, holding the words met before the stop; flag
  // values set by then stay set too.
  command.SetPositionalArgs(std::move(positional));
  return outcome;
}

std::vector<std::string> StripFlags(const Command& command, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (TakesNextArgument(command, arg)) {
      ++i;
      continue;
    }
    // An empty argument or a lone dash can't name a command and is dropped here, though ParseFlags
    // keeps both as positional.
    if (!arg.empty() && arg[0] != '-') words.push_back(arg);
  }
  return words;
}

std::vector<std::string> ArgsMinusFirst(const Command& command,
                                        const std::vector<std::string>& args,
                                        const std::string& word) {
  // The walk mirrors StripFlags, so the word removed is the one found there and not an equal
  // option value: "-o build build" loses the second build when -o takes a value.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (TakesNextArgument(command, arg)) {
      ++i;
      continue;
    }
    if (!StartsWith(arg, "-") && arg == word) {
      std::vector<std::string> rest(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return rest;
    }
  }
  return args;
}

}  // namespace cli
