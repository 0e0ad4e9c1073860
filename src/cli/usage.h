#pragma once

#include <string>

#include "cli/command.h"

namespace cli {

// The command path, the use text after the name, and " [flags]" when the
// command has options: "quillmere-cli bundle [flags]".
std::string UseLine(const Command& command);

// The option lines of the "Flags:" section, sorted by long name, each help text
// three columns after the longest option part; one line feed after each line.
std::string FlagUsages(const Command& command);

// The usage text: "Usage:" and the sections that apply, ending in a line feed.
std::string UsageString(const Command& command);

// The long description (or the short one), trimmed at its end, an empty line,
// then the usage text for commands that run or have subcommands.
std::string HelpString(const Command& command);

// Adds "-h, --help" ("help for <name>") unless the command already has "help".
void InitDefaultHelpFlag(Command& command);

}  // namespace cli
