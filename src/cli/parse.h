#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli {

// The boolean texts an option accepts: 1 t T TRUE true True, 0 f F FALSE false False.
std::optional<bool> ParseBool(std::string_view text);

enum class ParseStatus { kOk, kError, kHelp };

struct ParseOutcome {
  ParseStatus status = ParseStatus::kOk;
  std::string error;  // set with kError
};

// Parses the command's options out of args, storing their values in the
// command's flags and the remaining arguments as its positional arguments.
// Forms: --name value, --name=value, -x value, -xvalue, -x=value, joined short
// booleans (-th); "--" ends the options and a lone "-" is positional. Stops at
// the first error. kHelp means "--help"/"-h" was given to a command that
// declares no such option.
ParseOutcome ParseFlags(Command& command, const std::vector<std::string>& args);

// Skips the options (with the values they take) in args and returns the words
// left, stopping at "--". Uses the options the command declares right now.
std::vector<std::string> StripFlags(const Command& command, const std::vector<std::string>& args);

// args without the first word equal to `word` that is neither an option nor an
// option's value.
std::vector<std::string> ArgsMinusFirst(const Command& command,
                                        const std::vector<std::string>& args,
                                        const std::string& word);

}  // namespace cli
