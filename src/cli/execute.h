#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli {

struct FindResult {
  Command* command = nullptr;     // set even on failure: the search stops where it can't go on
  std::vector<std::string> args;  // the arguments without the subcommand names consumed
};

// Walks down the tree: options (and the values they take) are skipped, the
// first remaining word is looked up among the current command's subcommands by
// exact name or alias, and the search goes on below it. A word left over at the
// root is an unrecognised command: a failure, with suggestions.
base::Status Find(Command& root, const std::vector<std::string>& args, FindResult* found);

// Names of the shown subcommands (help excepted) within Levenshtein distance 2
// of the typed word, or beginning with it, both lower-cased; in tree order.
std::vector<std::string> SuggestionsFor(const Command& command, std::string_view typed);

// Byte-wise edit distance.
size_t Levenshtein(std::string_view a, std::string_view b);

// Lower case for ASCII, Latin-1, Greek and Cyrillic letters; other bytes unchanged.
std::string ToLower(std::string_view text);

// Runs the tree on args (the program's arguments without its name): attaches the
// `help` and `completion` commands (and the hidden completion request command
// when it is the one called), finds the command, parses its options, and shows
// help or runs its action. Help goes to `out`; command-line errors and the usage
// shown after them go to `err`. Returns false when it ended with a command-line
// error (the program then ends with status 1). Meant to run once per tree.
bool Execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
             std::ostream& err);

}  // namespace cli
