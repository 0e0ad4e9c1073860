#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli {

// Shell completion works by calling the program back. The scripts run
//
//   <program> __complete <word>... <current>
//
// where the words are the command line after the program name up to the word
// under the cursor, and <current> is that word as typed so far (possibly empty).
// `__completeNoDesc` asks the same without descriptions. The reply on standard
// output is one candidate per line, "value" or "value<TAB>description", then a
// last line ":<directive>":
//   ":default"  the shell may offer file names when there is no candidate;
//   ":nofiles"  offer only the candidates;
//   ":dirs"     offer directory names matching <current> instead;
//   ":error"    offer nothing.
inline constexpr std::string_view kCompleteCommand = "__complete";
inline constexpr std::string_view kCompleteNoDescCommand = "__completeNoDesc";

enum class Shell { kBash, kZsh, kFish, kPowerShell };

// The completion script for a shell, calling back `program`.
std::string CompletionScript(Shell shell, const std::string& program, bool descriptions);

// The reply to a completion request; `args` are the request's arguments (the
// words and the current word last).
std::string CompletionReply(Command& root, const std::vector<std::string>& args, bool descriptions);

// Attaches `completion` and its shell subcommands (each with
// `--no-descriptions`) to a root that has subcommands; the scripts go to `out`.
// Nothing happens when the root already has a `completion` command.
void InitDefaultCompletionCmd(Command& root, std::ostream& out);

// Attaches the hidden request command only when args call it.
void InitCompleteCmd(Command& root, const std::vector<std::string>& args, std::ostream& out);

}  // namespace cli
