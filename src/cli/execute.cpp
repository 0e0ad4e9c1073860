/*
 * Runs a command tree from an argument list. Execute first attaches the built-in commands to the
 * root, because Find can only match what is already attached. Find then walks down by name and
 * hands the chosen command and the remaining arguments to Run. Run parses the options and either
 * calls the action or returns a RunOutcome, which Execute turns into text on one of the two
 * streams and a bool. Find also serves the help command, which looks its topic up the same way.
 */
#include "cli/execute.h"

#include <algorithm>
#include <memory>
#include <ostream>

#include "base/quote.h"
#include "cli/completion.h"
#include "cli/parse.h"
#include "cli/usage.h"

namespace cli {

namespace {

constexpr size_t kSuggestionDistance = 2;

Command* FindNext(Command& command, const std::string& word) {
  for (Command* child : command.Commands()) {
    if (child->Name() == word || child->HasAlias(word)) return child;
  }
  return nullptr;
}

// A root that has subcommands takes no words of its own: a leftover word is a
// mistyped command. Other commands without an argument check take anything.
base::Status CheckLeftoverWords(const Command& command, const std::vector<std::string>& words) {
  // Without subcommands there is nothing to mistype, so even a root's words count as plain
  // arguments.
  if (command.Commands().empty()) return base::OkStatus();
  if (command.Parent() == nullptr && !words.empty()) {
    std::string error =
        "unknown command " + base::Quote(words[0]) + " for " + base::Quote(command.CommandPath());
    std::vector<std::string> suggestions = SuggestionsFor(command, words[0]);
    if (!suggestions.empty()) {
      error += "\n\nDid you mean this?\n";
      for (const std::string& name : suggestions) error += "\t" + name + "\n";
    }
    return base::Status::Error(std::move(error));
  }
  return base::OkStatus();
}

// Maps capitals to small letters by fixed offsets, such as U+0410 to U+0430, or U+0401 to U+0451
// in the last range. U+00D7 is the multiplication sign and U+03A2 is unassigned, so both are left
// out of their ranges.
char32_t LowerCodePoint(char32_t c) {
  if (c >= 0xc0 && c <= 0xde && c != 0xd7) return c + 0x20;     // Latin-1
  if (c >= 0x391 && c <= 0x3ab && c != 0x3a2) return c + 0x20;  // Greek
  if (c >= 0x410 && c <= 0x42f) return c + 0x20;                // Cyrillic
  if (c >= 0x400 && c <= 0x40f) return c + 0x50;
  return c;
}

// kHelp is not a failure: Execute prints the help and still returns true.
enum class RunStatus { kOk, kHelp, kError };

struct RunOutcome {
  RunStatus status = RunStatus::kOk;
  std::string error;
};

RunOutcome Run(Command& command, const std::vector<std::string>& args) {
  // Added before parsing so that --help is a declared option by then and shows up in the Bool
  // check below.
  InitDefaultHelpFlag(command);
  if (!command.disable_flag_parsing) {
    ParseOutcome parsed = ParseFlags(command, args);
    if (parsed.status == ParseStatus::kError) return {RunStatus::kError, parsed.error};
    if (parsed.status == ParseStatus::kHelp) return {RunStatus::kHelp, {}};
  }
  // Tested before the argument check, so a request for help succeeds even when the positional
  // arguments are wrong.
  if (command.Bool("help")) return {RunStatus::kHelp, {}};
  if (!command.Runnable()) return {RunStatus::kHelp, {}};
  const std::vector<std::string>& positional =
      command.disable_flag_parsing ? args : command.PositionalArgs();
  if (command.args_check) {
    if (base::Status checked = command.args_check(command, positional); !checked.ok()) {
      return {RunStatus::kError, checked.message()};
    }
  }
  command.action(command, positional);
  return {};
}

// The argument list as a bracketed list of grave-quoted words: [`a` `b`].
std::string QuotedList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += " ";
    out += base::BackQuote(words[i]);
  }
  return out + "]";
}

void InitDefaultHelpCmd(Command& root, std::ostream& out, std::ostream& err) {
  if (root.Commands().empty()) return;
  // Drops the help command of an earlier call, so the root never holds two of them.
  if (root.help_command != nullptr) root.RemoveCommand(root.help_command);
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->short_description = "Help about any command";
  help->long_description = "Help provides help for any command in the application.\nSimply type " +
                           root.Name() + " help [path to command] for full details.";
  // The references are kept in the action, so root and both streams must outlive the command. With
  // no arguments Find stays at the root and the root's own help is shown. Only a word left over at
  // the root can fail, so an extra word after a known topic is ignored.
  help->action = [&root, &out, &err](const Command&, const std::vector<std::string>& args) {
    FindResult found;
    if (!Find(root, args, &found).ok()) {
      err << "Unknown help topic " << QuotedList(args) << "\n";
      err << UsageString(root);
      return;
    }
    // The topic's command has not gone through Run, so its help option may not exist yet and would
    // be absent from the text.
    InitDefaultHelpFlag(*found.command);
    out << HelpString(*found.command);
  };
  root.help_command = root.AddCommand(std::move(help));
}

}  // namespace

// Keeps one row of the distance table: before pass i, row[j] is the distance from the first i - 1
// bytes of a to the first j bytes of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1,
// giving 1.
size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before being overwritten, as the next column needs it as its diagonal.
      size_t above = row[j];
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string ToLower(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    bool valid = true;
    char32_t c = base::DecodeUtf8(text, pos, valid);
    if (!valid || c >= 0x80) {
      char32_t lower = valid ? LowerCodePoint(c) : c;
      if (valid && lower != c) {
        base::AppendUtf8(out, lower);
      } else {
        // Copies the source bytes as they stand, so malformed UTF-8 passes through unchanged.
        out.append(text.substr(start, pos - start));
      }
      continue;
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : static_cast<char>(c));
  }
  return out;
}

std::vector<std::string> SuggestionsFor(const Command& command, std::string_view typed) {
  std::vector<std::string> suggestions;
  const std::string lower = ToLower(typed);
  for (const Command* child : command.Commands()) {
    if (!IsAvailableCommand(*child)) continue;
    const std::string name = ToLower(child->Name());
    // The prefix test catches short beginnings: "bu" is four edits from "bundle" yet still
    // suggests it. An empty word is a prefix of every name.
    if (Levenshtein(lower, name) <= kSuggestionDistance ||
        name.compare(0, lower.size(), lower) == 0) {
      suggestions.push_back(child->Name());
    }
  }
  return suggestions;
}

base::Status Find(Command& root, const std::vector<std::string>& args, FindResult* found) {
  Command* command = &root;
  std::vector<std::string> rest = args;
  for (;;) {
    // Stripped anew at each level, since the current command's options decide which words are
    // values.
    std::vector<std::string> words = StripFlags(*command, rest);
    if (words.empty()) break;
    Command* next = FindNext(*command, words[0]);
    if (next == nullptr) break;
    // Only the matched name goes; options written before it stay in rest and are parsed by the
    // command finally found.
    rest = ArgsMinusFirst(*command, rest, words[0]);
    command = next;
  }
  found->command = command;
  found->args = rest;
  // Such a command judges its own words later, in Run.
  if (command->args_check) return base::OkStatus();
  return CheckLeftoverWords(*command, StripFlags(*command, rest));
}

bool Execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
             std::ostream& err) {
  InitDefaultHelpCmd(root, out, err);
  InitDefaultCompletionCmd(root, out);
  // Has to come after the help command: on a root without subcommands, attaching this one first
  // would make the root look as if it had some.
  InitCompleteCmd(root, args, out);

  FindResult found;
  if (base::Status status = Find(root, args, &found); !status.ok()) {
    err << "Error: " << status.message() << "\n";
    err << "Run '" << found.command->CommandPath() << " --help' for usage.\n";
    err.flush();
    return false;
  }
  Command& command = *found.command;
  RunOutcome outcome = Run(command, found.args);
  bool ok = true;
  switch (outcome.status) {
    case RunStatus::kOk:
      break;
    case RunStatus::kHelp:
      out << HelpString(command);
      break;
    case RunStatus::kError:
      err << "Error: " << outcome.error << "\n";
      err << UsageString(command) << "\n";
      ok = false;
      break;
  }
  out.flush();
  err.flush();
  return ok;
}

}  // namespace cli
