/*
 * Answers the shells' requests for completions and adds the two commands behind them. The hidden
 * command receives the words typed so far, finds the command they lead to, scans the rest for
 * options, and prints candidates followed by a directive on what else the shell may offer. The
 * public "completion" command prints the script for a shell. Both keep a reference to the output
 * stream, which must outlive the command tree.
 */
#include "cli/completion.h"

#include <memory>
#include <ostream>
#include <set>

#include "base/quote.h"
#include "cli/execute.h"
#include "cli/parse.h"
#include "cli/text.h"
#include "cli/usage.h"

namespace cli {

namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// One line of the reply. The description is cut to its first line, because a line break would
// start another candidate.
struct Candidate {
  std::string value;
  std::string description;
};

// What the words before the cursor say about the command's options.
struct WordScan {
  bool options_ended = false;      // "--" was given
  const Flag* awaiting = nullptr;  // the last word is an option that wants a value
  std::set<std::string> given;     // long names of the options already given
  std::vector<std::string> positional;
};

// Takes only the words before the cursor. It mustn't fail on a half-written line, so unknown
// options are passed over instead of reported.
WordScan ScanWords(const Command& command, const std::vector<std::string>& words) {
  WordScan scan;
  for (const std::string& word : words) {
    // Tested before anything else: the word after an option that wants a value is that value, even
    // if it is "--" or starts with a dash.
    if (scan.awaiting != nullptr) {
      scan.awaiting = nullptr;
      continue;
    }
    // A lone "-" is too short to be an option and counts as positional, as does an empty word.
    if (scan.options_ended || word.size() < 2 || word[0] != '-') {
      scan.positional.push_back(word);
      continue;
    }
    if (word == "--") {
      scan.options_ended = true;
      continue;
    }
    if (word[1] == '-') {
      size_t equals = word.find('=');
      // Cuts the name out between the dashes and the "=": in "--out=dist" the "=" is at 5, so 3
      // characters from position 2 give "out". Without "=" the count is npos, which takes the
      // rest.
      const Flag* flag =
          command.FindFlag(word.substr(2, equals == std::string::npos ? equals : equals - 2));
      if (flag == nullptr) continue;
      scan.given.insert(flag->name);
      // With "=" the value is already in this word, so the next one is free.
      if (equals == std::string::npos && flag->type == FlagType::kString) scan.awaiting = flag;
      continue;
    }
    for (size_t i = 1; i < word.size(); ++i) {
      const Flag* flag = command.FindShorthand(word[i]);
      if (flag == nullptr) break;
      scan.given.insert(flag->name);
      // A text option takes the rest of the word as its value. If "o" is one and "v" is a boolean,
      // "-vo" waits for the next word, while "-ofile" already has its value and the letters of
      // "file" aren't read as options.
      if (flag->type == FlagType::kString) {
        if (i + 1 == word.size()) scan.awaiting = flag;
        break;
      }
    }
  }
  return scan;
}

std::string DirectiveFor(const Flag& flag) {
  switch (flag.completion) {
    case ValueCompletion::kDirectories:
      return "dirs";
    case ValueCompletion::kNothing:
      return "nofiles";
    case ValueCompletion::kFiles:
      break;
  }
  return "default";
}

void AddFlagNames(const Command& command, const WordScan& scan, const std::string& current,
                  std::vector<Candidate>& out) {
  for (const Flag* flag : command.SortedFlags()) {
    // Names are recorded in long form whichever form was typed, so "-o" also rules out the long
    // name of the same option.
    if (scan.given.count(flag->name) != 0) continue;
    std::string long_form = "--" + flag->name;
    // A current word of "-" brings up both forms, while "--" leaves only the long ones.
    if (StartsWith(long_form, current)) out.push_back({long_form, FirstLine(flag->usage)});
    if (flag->shorthand != 0) {
      std::string short_form = std::string("-") + flag->shorthand;
      if (StartsWith(short_form, current)) out.push_back({short_form, FirstLine(flag->usage)});
    }
  }
}

void AddSubcommands(const Command& command, const std::string& current,
                    std::vector<Candidate>& out) {
  for (const Command* child : command.SortedCommands()) {
    // IsAvailableCommand turns down the parent's help command, which is still worth offering here,
    // so it is let through by name of pointer.
    if (!IsAvailableCommand(*child) && child != command.help_command) continue;
    if (StartsWith(child->Name(), current)) {
      out.push_back({child->Name(), FirstLine(child->short_description)});
    }
  }
}

// The directive comes last on a line of its own, marked by a colon, and is there even without
// candidates. A "build" described as "Build it" gives "build", a tab and "Build it", then
// ":nofiles" on the next line.
std::string FormatReply(const std::vector<Candidate>& candidates, const std::string& directive,
                        bool descriptions) {
  std::string reply;
  for (const Candidate& candidate : candidates) {
    reply += candidate.value;
    if (descriptions && !candidate.description.empty()) reply += "\t" + candidate.description;
    reply += "\n";
  }
  return reply + ":" + directive + "\n";
}

// Rejects the first leftover word as an unknown command, naming the full path of the command it
// was given to.
base::Status NoArgs(const Command& command, const std::vector<std::string>& args) {
  if (args.empty()) return base::OkStatus();
  return base::Status::Error("unknown command " + base::Quote(args[0]) + " for " +
                             base::Quote(command.CommandPath()));
}

struct ShellInfo {
  Shell shell;
  const char* name;
  const char* long_description;  // "%[1]s" stands for the program's name
};

// Each entry becomes a subcommand of "completion". The placeholder is filled in by text
// replacement, not by a printf call, so other percent signs and brackets such as "${fpath[1]}"
// need no escaping.
constexpr ShellInfo kShells[] = {
    {Shell::kBash, "bash",
     R"(Generate the autocompletion script for the bash shell.

The script works best with the bash-completion package installed; your
operating system's package manager provides it.

To load completions in your current shell session:

	source <(%[1]s completion bash)

To load completions for every new session, execute once:

#### Linux:

	%[1]s completion bash > /etc/bash_completion.d/%[1]s

#### macOS:

	%[1]s completion bash > $(brew --prefix)/etc/bash_completion.d/%[1]s

You will need to start a new shell for this setup to take effect.
)"},
    {Shell::kZsh, "zsh",
     R"(Generate the autocompletion script for the zsh shell.

If shell completion is not already enabled in your environment you will need
to enable it. You can execute the following once:

	echo "autoload -U compinit; compinit" >> ~/.zshrc

To load completions in your current shell session:

	source <(%[1]s completion zsh)

To load completions for every new session, execute once:

#### Linux:

	%[1]s completion zsh > "${fpath[1]}/_%[1]s"

#### macOS:

	%[1]s completion zsh > $(brew --prefix)/share/zsh/site-functions/_%[1]s

You will need to start a new shell for this setup to take effect.
)"},
    {Shell::kFish, "fish",
     R"(Generate the autocompletion script for the fish shell.

To load completions in your current shell session:

	%[1]s completion fish | source

To load completions for every new session, execute once:

	%[1]s completion fish > ~/.config/fish/completions/%[1]s.fish

You will need to start a new shell for this setup to take effect.
)"},
    {Shell::kPowerShell, "powershell",
     R"(Generate the autocompletion script for powershell.

To load completions in your current shell session:

	%[1]s completion powershell | Out-String | Invoke-Expression

To load completions for every new session, add the output of the above command
to your powershell profile.
)"},
};

}  // namespace

std::string CompletionReply(Command& root, const std::vector<std::string>& args,
                            bool descriptions) {
  std::vector<std::string> words = args;
  // The last argument is the word at the cursor and may be unfinished, so it takes no part in
  // finding the command. It is empty when a new word is about to start.
  std::string current;
  if (!words.empty()) {
    current = words.back();
    words.pop_back();
  }
  FindResult found;
  if (!Find(root, words, &found).ok()) return FormatReply({}, "error", descriptions);
  Command& command = *found.command;
  // Comes before the scan, which keeps pointers into the command's option list; an option added
  // after it could move that list.
  InitDefaultHelpFlag(command);

  WordScan scan = ScanWords(command, found.args);
  std::vector<Candidate> candidates;
  if (scan.awaiting != nullptr && !scan.options_ended) {
    // No candidates are listed for an option's value: the directive alone tells the shell whether
    // to offer files, folders or nothing. This precedes the test for a dash, so a value that
    // starts with one isn't taken for an option.
    return FormatReply({}, DirectiveFor(*scan.awaiting), descriptions);
  }
  // After "--" a word with a dash is an ordinary argument and gets no option names.
  if (!scan.options_ended && StartsWith(current, "-")) {
    // A value attached with "=" is left to the user: the shells split such a
    // word differently, and nothing here knows the folder names to offer.
    if (StartsWith(current, "--") && current.find('=') != std::string::npos) {
      return FormatReply({}, "nofiles", descriptions);
    }
    AddFlagNames(command, scan, current, candidates);
    return FormatReply(candidates, "nofiles", descriptions);
  }
  const Command* listed = &command;
  // For the help command the words typed so far name a topic. They are looked up from the root,
  // and the topic's subcommands are offered in place of help's own.
  if (&command == root.help_command) {
    FindResult topic;
    if (!Find(root, scan.positional, &topic).ok()) return FormatReply({}, "nofiles", descriptions);
    listed = topic.command;
  }
  AddSubcommands(*listed, current, candidates);
  return FormatReply(candidates, "nofiles", descriptions);
}

void InitDefaultCompletionCmd(Command& root, std::ostream& out) {
  bool has_subcommands = false;
  for (const Command* child : root.Commands()) {
    // A program that brings its own "completion", as a name or an alias, keeps it. The same test
    // makes a second call do nothing.
    if (child->Name() == "completion" || child->HasAlias("completion")) return;
    // The helper commands don't count: a program with no other subcommands gets no "completion".
    if (child->Name() != kCompleteCommand && child != root.help_command) has_subcommands = true;
  }
  if (!has_subcommands) return;

  const std::string program = root.Name();
  auto completion = std::make_unique<Command>();
  completion->use = "completion";
  completion->short_description = "Generate the autocompletion script for the specified shell";
  completion->long_description =
      "Generate the autocompletion script for " + program +
      " for the specified shell.\nSee each sub-command's help for details on how to use the "
      "generated script.\n";
  completion->args_check = NoArgs;
  // The group has no action of its own and is listed only because its children are runnable. The
  // root owns it, and the pointer stays good while the children are added.
  Command* parent = root.AddCommand(std::move(completion));

  for (const ShellInfo& info : kShells) {
    auto command = std::make_unique<Command>();
    command->use = info.name;
    command->short_description = std::string("Generate the autocompletion script for ") + info.name;
    command->long_description = ReplaceAll(info.long_description, "%[1]s", program);
    command->args_check = NoArgs;
    command->AddBoolFlag("no-descriptions", 0, false, "disable completion descriptions");
    const Shell shell = info.shell;
    // Shell and program name are copied into the action, as the locals are gone by the time it
    // runs. The option is read from `self` at that moment, after parsing.
    command->action = [shell, program, &out](const Command& self, const std::vector<std::string>&) {
      out << CompletionScript(shell, program, !self.Bool("no-descriptions"));
    };
    parent->AddCommand(std::move(command));
  }
}

void InitCompleteCmd(Command& root, const std::vector<std::string>& args, std::ostream& out) {
  auto complete = std::make_unique<Command>();
  complete->use = std::string(kCompleteCommand) + " [command-line]";
  complete->aliases = {std::string(kCompleteNoDescCommand)};
  complete->short_description = "Request shell completion choices for the specified command-line";
  complete->long_description = std::string(kCompleteCommand) +
                               " is the command the completion scripts call to learn the "
                               "choices for a partial command-line.";
  complete->hidden = true;
  // The words belong to the command line being completed, so an option among them mustn't be
  // parsed as one of this command.
  complete->disable_flag_parsing = true;
  complete->disable_flags_in_use_line = true;
  // An empty word counts as an argument, so completing at the start of a new word passes.
  complete->args_check = [](const Command&, const std::vector<std::string>& words) -> base::Status {
    if (!words.empty()) return base::OkStatus();
    return base::Status::Error("requires at least 1 arg(s), only received 0");
  };
  const std::vector<std::string> called = StripFlags(root, args);
  // Name and alias lead to the same command, and the action isn't told which was typed. The choice
  // is therefore made here from the arguments and captured.
  const bool descriptions = called.empty() || called[0] != kCompleteNoDescCommand;
  complete->action = [&root, &out, descriptions](const Command&,
                                                 const std::vector<std::string>& words) {
    out << CompletionReply(root, words, descriptions);
  };
  // Added before the search so that the search can find it. If it ends elsewhere, the removal
  // below also destroys the command, and `added` mustn't be used after that.
  Command* added = root.AddCommand(std::move(complete));
  // Only the command being run may see it: anywhere else it would be a
  // command name nobody typed.
  FindResult found;
  Find(root, args, &found).IgnoreError();  // only where the search ended matters here
  if (found.command != added) root.RemoveCommand(added);
}

}  // namespace cli
