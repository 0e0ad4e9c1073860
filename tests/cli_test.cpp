// The command line as a user meets it: every help text, usage error, stream and
// exit status, the option forms reaching a build, and shell completion.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/quote.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RunResult;

// Ends without a newline: RootHelp adds the blank line between this text and the usage. The tests
// compare whole outputs, so a changed space or line break here fails them.
const std::string kRootLong =
    "This longer description runs over several lines and would usually hold\n"
    "examples and notes on how to use your application. For instance:\n"
    "\n"
    "your-application does one thing when it is run like this,\n"
    "something else when it is given an option,\n"
    "and shows its help when it is asked for it.";

// Shared by bundle and serve, whose help differs only in the command name that BuildUsage fills
// in.
const std::string kCommandLong =
    "This longer description runs over several lines and would usually hold\n"
    "examples and notes on how to use your command. For instance:\n"
    "\n"
    "your-command does one thing when it is run like this,\n"
    "something else when it is given an option,\n"
    "and shows its help when it is asked for it.";

// Ends with a newline, so the lone "\n" that RootUsage adds after it becomes the blank line before
// "Flags:".
const std::string kCommandList =
    "Available Commands:\n"
    "  bundle      A brief description of your command\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  help        Help about any command\n"
    "  serve       A brief description of your command\n";

// The root's usage; without -h when the root neither ran nor showed its help.
std::string RootUsage(bool with_help = true) {
  // The literals on either side of kCommandList join it through std::string's operator+. The
  // conditional needs its parentheses because ?: binds more loosely than +; without them the rest
  // of the text would become part of one branch.
  return "Usage:\n"
         "  quillmere-cli [command]\n"
         "\n" +
         kCommandList +
         "\n"
         "Flags:\n" +
         (with_help ? "  -h, --help     help for quillmere-cli\n" : "") +
         "  -t, --toggle   Help message for toggle\n"
         "\n"
         "Use \"quillmere-cli [command] --help\" for more information about a command.\n";
}

// What the root prints on standard output when it is run bare or asked for help: the description,
// a blank line, then the usage with its -h line.
std::string RootHelp() { return kRootLong + "\n\n" + RootUsage(); }

// The expected usage of bundle or serve. The default of --cwd is the folder the program was
// started in, printed as a quoted string, so `cwd` has to be spelled exactly as the program sees
// it; the fixture's cwd_ is.
std::string BuildUsage(const std::string& name, const std::string& cwd) {
  return "Usage:\n"
         "  quillmere-cli " +
         name +
         " [flags]\n"
         "\n"
         "Flags:\n"
         "      --cwd string      Base directory of the project, the folder that holds src "
         "(default " +
         base::Quote(cwd) +
         ")\n"
         "  -o, --folder string   Output folder\n"
         "  -h, --help            help for " +
         name + "\n";
}

// Help is the description plus the usage. Option errors print the usage alone, which is why
// BuildUsage stands on its own.
std::string BuildHelp(const std::string& name, const std::string& cwd) {
  return kCommandLong + "\n\n" + BuildUsage(name, cwd);
}

// Expected not only for the help options but also for a bare `completion` and for a shell name it
// doesn't know, each with status 0.
const std::string kCompletionHelp =
    "Generate the autocompletion script for quillmere-cli for the specified shell.\n"
    "See each sub-command's help for details on how to use the generated script.\n"
    "\n"
    "Usage:\n"
    "  quillmere-cli completion [command]\n"
    "\n"
    "Available Commands:\n"
    "  bash        Generate the autocompletion script for bash\n"
    "  fish        Generate the autocompletion script for fish\n"
    "  powershell  Generate the autocompletion script for powershell\n"
    "  zsh         Generate the autocompletion script for zsh\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for completion\n"
    "\n"
    "Use \"quillmere-cli completion [command] --help\" for more information about a command.\n";

const std::string kHelpHelp =
    "Help provides help for any command in the application.\n"
    "Simply type quillmere-cli help [path to command] for full details.\n"
    "\n"
    "Usage:\n"
    "  quillmere-cli help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n";

// Labels a failing case. PrintToString puts quotes around each string, so an empty argument still
// shows up in the trace.
std::string ArgsText(const std::vector<std::string>& args) {
  return ::testing::PrintToString(args);
}

// A project folder that doubles as the working directory: an empty src and the
// bundles folder that the output folders go into.
class CliTest : public ::testing::Test {
 protected:
  // Both folders must exist before a test runs: ExpectNoBuild calls fs::is_empty on bundles, which
  // throws when the path is missing.
  void SetUp() override {
    fs::create_directories(dir_.path() + "/src");
    fs::create_directories(dir_.path() + "/bundles");
    dir_.LinkNodeModules();  // a clean build: the shim's packages resolve
    // A temporary folder may be reached through a symbolic link, while a process asking for its
    // working directory gets the resolved path. Resolving it here lets the tests compare help
    // texts and log lines with cwd_ as plain strings.
    cwd_ = fs::canonical(dir_.path()).string();
  }

  // Runs the program inside the project folder, so a build without --cwd works on this fixture's
  // src and bundles.
  RunResult Cli(const std::vector<std::string>& args) const {
    testsupport::RunOptions options;
    options.cwd = cwd_;
    return testsupport::Run(testsupport::ProgramPath(), args, options);
  }

  // Nothing was built: the build logs its base directory first and writes shims.js.
  void ExpectNoBuild(const RunResult& result) const {
    // Two independent signs: no log line from the bundler, and nothing in the output folder. The
    // second looks at the folder as it is now, not at what `result` did, so it holds only in a
    // test that has built nothing on purpose before.
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("bundler:")));
    EXPECT_TRUE(fs::is_empty(cwd_ + "/bundles"));
  }

  testsupport::TempDir dir_;
  std::string cwd_;
};

// Without a command word the root shows its help, and neither an empty argument nor a lone "-"
// counts as one. The toggle option changes nothing, in any of its spellings here, and -h placed
// before `bundle` still gives the root's help rather than the command's.
TEST_F(CliTest, RootHelpOnStandardOutput) {
  const std::vector<std::vector<std::string>> cases = {
      {},       {"--help"}, {"-h"},  {"help"}, {"-t"}, {"--toggle"},     {"--toggle=false"},
      {"-t=1"}, {"-th"},    {"-ht"}, {"-"},    {""},   {"-h", "bundle"},
  };
  for (const auto& args : cases) {
    RunResult result = Cli(args);
    SCOPED_TRACE(ArgsText(args));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, RootHelp());
    EXPECT_EQ(result.err, "");
  }
}

// Asking for help wins over a folder option given before it and over extra words after it. `help
// bundle extra` likewise stops at the last command it recognises.
TEST_F(CliTest, CommandHelpWithoutBuilding) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"bundle", "--help"}, BuildHelp("bundle", cwd_)},
      {{"bundle", "-h"}, BuildHelp("bundle", cwd_)},
      {{"bundle", "-o", "site", "-h", "extra"}, BuildHelp("bundle", cwd_)},
      {{"bundle", "--help=true"}, BuildHelp("bundle", cwd_)},
      {{"help", "bundle"}, BuildHelp("bundle", cwd_)},
      {{"help", "bundle", "extra"}, BuildHelp("bundle", cwd_)},
      {{"serve", "--help"}, BuildHelp("serve", cwd_)},
      {{"help", "serve"}, BuildHelp("serve", cwd_)},
      {{"help", "help"}, kHelpHelp},
      {{"help", "-h"}, kHelpHelp},
      {{"completion"}, kCompletionHelp},
      {{"completion", "--help"}, kCompletionHelp},
      {{"completion", "nosuch"}, kCompletionHelp},
      {{"help", "completion"}, kCompletionHelp},
  };
  for (const auto& [args, help] : cases) {
    RunResult result = Cli(args);
    SCOPED_TRACE(ArgsText(args));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, help);
    EXPECT_EQ(result.err, "");
  }
  // The cases above ran in the same project folder, so the check for an empty bundles folder also
  // covers whatever they might have left there.
  ExpectNoBuild(Cli({"bundle", "--help"}));
}

TEST_F(CliTest, ShellSubcommandHelpAndScripts) {
  RunResult help = Cli({"completion", "bash", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Generate the autocompletion script for the bash shell.\n"));
  EXPECT_THAT(help.out, HasSubstr("\n\nUsage:\n  quillmere-cli completion bash [flags]\n\n"
                                  "Flags:\n"
                                  "  -h, --help              help for bash\n"
                                  "      --no-descriptions   disable completion descriptions\n"));
  // Each script calls the program back through a hidden command: __complete for candidates with
  // descriptions, __completeNoDesc for bare ones. The searched text has a space on both sides, so
  // " __complete " does not match inside " __completeNoDesc " and the two variants can be told
  // apart.
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    RunResult script = Cli({"completion", shell});
    EXPECT_EQ(script.status, 0) << shell;
    EXPECT_EQ(script.err, "");
    EXPECT_THAT(script.out, HasSubstr("quillmere-cli"));
    EXPECT_THAT(script.out, HasSubstr(" __complete "));
    RunResult plain = Cli({"completion", shell, "--no-descriptions"});
    EXPECT_THAT(plain.out, HasSubstr(" __completeNoDesc "));
    EXPECT_THAT(plain.out, ::testing::Not(HasSubstr(" __complete ")));
  }
}

TEST_F(CliTest, UnknownCommandsWithSuggestions) {
  // A command is suggested when the word is a prefix of it, ignoring case, or is close to it in
  // edits. "s" is four letters short of "serve" and gets in as a prefix; "bundel" is no prefix of
  // "bundle" but only two replaced letters away; "complete" needs three edits to become
  // "completion" and gets nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"bogus", ""},
      {"bundel", "\n\nDid you mean this?\n\tbundle\n"},
      {"BUNDLE", "\n\nDid you mean this?\n\tbundle\n"},
      {"s", "\n\nDid you mean this?\n\tserve\n"},
      {"Serv", "\n\nDid you mean this?\n\tserve\n"},
      {"COMPL", "\n\nDid you mean this?\n\tcompletion\n"},
      {"complete", ""},  // three edits away and no prefix
      {"hel", ""},       // help is never suggested
      {"__completeNoDescs", ""},
  };
  for (const auto& [word, suggestions] : cases) {
    RunResult result = Cli({word});
    SCOPED_TRACE(word);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // A suggestion block brings its own line breaks: it starts with a blank line and ends with a
    // newline, so the "\n" before "Run" makes another blank line. With no suggestion that same
    // "\n" just ends the error line.
    EXPECT_EQ(result.err, "Error: unknown command \"" + word + "\" for \"quillmere-cli\"" +
                              suggestions + "\nRun 'quillmere-cli --help' for usage.\n");
  }
  // Options before the word don't hide it, and the word is quoted with escapes.
  RunResult result = Cli({"-t", "a\"b\tc"});
  // The word holds a real quote and a real tab. In the message they appear as backslash-quote and
  // backslash-t, so the error stays on one line whatever was typed.
  EXPECT_EQ(result.err,
            "Error: unknown command \"a\\\"b\\tc\" for \"quillmere-cli\"\n"
            "Run 'quillmere-cli --help' for usage.\n");
  ExpectNoBuild(result);
}

TEST_F(CliTest, OptionErrorsPrintTheCommandsUsage) {
  // The usage printed belongs to the command whose options were being parsed, not always to the
  // root. That is why each case below names its own usage text.
  const std::string bundle_usage = BuildUsage("bundle", cwd_);
  const std::string bash_usage =
      "Usage:\n"
      "  quillmere-cli completion bash [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help              help for bash\n"
      "      --no-descriptions   disable completion descriptions\n";
  // The middle of the message for a bad toggle value; a case puts the value in front and again
  // behind. For "yes" it reads: invalid argument "yes" for "-t, --toggle" flag: parsing "yes":
  // invalid syntax.
  const std::string bad_bool = "for \"-t, --toggle\" flag: parsing ";
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string usage;
  };
  // Some cases pin down precedence. An error beats a help request made earlier on the line, as in
  // `-ht` for bundle, which has no -t because toggle belongs to the root alone. In `-o bundle` the
  // word after -o is not taken as the command, so the root reports an option it doesn't have;
  // `--folder x bundle -x` does reach bundle, and the error carries bundle's usage.
  const Case cases[] = {
      {{"bundle", "--nosuch"}, "unknown flag: --nosuch", bundle_usage},
      {{"bundle", "--nosuch=1", "-o", "x"}, "unknown flag: --nosuch", bundle_usage},
      {{"--folder", "x", "bundle", "-x"}, "unknown shorthand flag: 'x' in -x", bundle_usage},
      {{"bundle", "-t"}, "unknown shorthand flag: 't' in -t", bundle_usage},
      {{"bundle", "-ht"}, "unknown shorthand flag: 't' in -ht", bundle_usage},
      {{"bundle", "-hx"}, "unknown shorthand flag: 'x' in -hx", bundle_usage},
      {{"-tx"}, "unknown shorthand flag: 'x' in -tx", RootUsage()},
      {{"-th", "-tq"}, "unknown shorthand flag: 'q' in -tq", RootUsage()},
      {{"bundle", "--cwd"}, "flag needs an argument: --cwd", bundle_usage},
      {{"bundle", "--folder"}, "flag needs an argument: --folder", bundle_usage},
      {{"bundle", "-o"}, "flag needs an argument: 'o' in -o", bundle_usage},
      {{"bundle", "---"}, "bad flag syntax: ---", bundle_usage},
      {{"bundle", "---folder=x"}, "bad flag syntax: ---folder=x", bundle_usage},
      {{"bundle", "--=x"}, "bad flag syntax: --=x", bundle_usage},
      {{"bundle", "--help=maybe"},
       "invalid argument \"maybe\" for \"-h, --help\" flag: parsing \"maybe\": invalid syntax",
       bundle_usage},
      {{"--toggle=maybe"},
       "invalid argument \"maybe\" " + bad_bool + "\"maybe\": invalid syntax",
       RootUsage()},
      {{"-t=yes"}, "invalid argument \"yes\" " + bad_bool + "\"yes\": invalid syntax", RootUsage()},
      {{"--toggle="}, "invalid argument \"\" " + bad_bool + "\"\": invalid syntax", RootUsage()},
      {{"--nosuch"}, "unknown flag: --nosuch", RootUsage()},
      {{"-o", "bundle"}, "unknown shorthand flag: 'o' in -o", RootUsage()},
      {{"completion", "bash", "-hq"}, "unknown shorthand flag: 'q' in -hq", bash_usage},
      {{"bundle", "-ho"}, "flag needs an argument: 'o' in -ho", bundle_usage},
      {{"completion", "bash", "extra"},
       "unknown command \"extra\" for \"quillmere-cli completion bash\"",
       bash_usage},
  };
  for (const Case& c : cases) {
    RunResult result = Cli(c.args);
    SCOPED_TRACE(ArgsText(c.args));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The usage already ends in a newline, so the output closes with a blank line. Equality also
    // proves that the error is reported once.
    EXPECT_EQ(result.err, "Error: " + c.error + "\n" + c.usage + "\n");
  }
  // An option without a short form is named alone in the message, unlike "-t, --toggle". The value
  // 2 is refused although 1 passes for a boolean, as `-t=1` shows in the root help test. Only the
  // start is compared, since zsh's full usage isn't spelled out here.
  RunResult zsh = Cli({"completion", "zsh", "--no-descriptions=2"});
  EXPECT_EQ(zsh.status, 1);
  EXPECT_THAT(zsh.err, StartsWith("Error: invalid argument \"2\" for \"--no-descriptions\" flag: "
                                  "parsing \"2\": invalid syntax\nUsage:\n  quillmere-cli "
                                  "completion zsh [flags]\n"));
  ExpectNoBuild(Cli({"bundle", "--cwd"}));
}

TEST_F(CliTest, UnknownHelpTopicGoesToStandardErrorWithStatusZero) {
  // Each topic word is quoted by itself: in backquotes where possible, otherwise in double quotes
  // with escapes. "e f" keeps backquotes despite its space, while a word holding a backquote or a
  // line break has to switch.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"help", "nosuch"}, "[`nosuch`]"},
      {{"help", "nosuch", "bundle"}, "[`nosuch` `bundle`]"},
      {{"help", "a`b", "c\nd", "e f"}, "[\"a`b\" \"c\\nd\" `e f`]"},
  };
  for (const auto& [args, topic] : cases) {
    RunResult result = Cli(args);
    SCOPED_TRACE(ArgsText(args));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    // The usage here lacks the -h line, unlike the one printed with help or after an option error,
    // hence the argument.
    EXPECT_EQ(result.err, "Unknown help topic " + topic + "\n" + RootUsage(/*with_help=*/false));
  }
}

TEST_F(CliTest, EveryOptionFormGivesTheBuildItsFolder) {
  // All of these must end in the folder "site": the value attached, after "=", or as the next
  // word, and the option before or after the command. Extra words are ignored, a lone "-" among
  // them. In the last case the option is given twice and the later value wins.
  const std::vector<std::vector<std::string>> cases = {
      {"bundle", "-o", "site"},
      {"bundle", "-osite"},
      {"bundle", "-o=site"},
      {"bundle", "--folder", "site"},
      {"bundle", "--folder=site"},
      {"-o", "site", "bundle"},
      {"--folder", "site", "bundle", "extra"},
      {"bundle", "extra", "words", "-o", "site", "more"},
      {"bundle", "-o", "other", "--help=false", "-o", "site", "-"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(ArgsText(args));
    // Every case writes to the same folder, so what the previous one built has to go first;
    // otherwise its shims.js would satisfy the check below.
    fs::remove_all(cwd_ + "/bundles/site");
    RunResult result = Cli(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // Only the first line of the log is compared, and only its end, because something else
    // precedes " bundler:" on the line. If there were no newline, find would give npos and substr
    // would take the whole text.
    EXPECT_THAT(result.err.substr(0, result.err.find('\n')),
                ::testing::EndsWith(" bundler: base directory: " + cwd_));
    EXPECT_TRUE(fs::exists(cwd_ + "/bundles/site/shims.js"));
    EXPECT_FALSE(fs::exists(cwd_ + "/bundles/other"));
  }
}

TEST_F(CliTest, OptionValuesAreTakenAsPlainText) {
  // Spaces, quotes, format directives, non-ASCII and leading dashes are names.
  for (const std::string folder : {"a b", "q\"uo'te", "%s%n%v", "é文", "-dash", "--x"}) {
    SCOPED_TRACE(folder);
    RunResult result = Cli({"bundle", "-o", folder});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(cwd_ + "/bundles/" + folder + "/shims.js"));
  }
  // A value that looks like an option is still a value when it follows "=", just as "-dash" and
  // "--x" were when they stood as the next word.
  RunResult attached = Cli({"bundle", "--folder=-o"});
  EXPECT_EQ(attached.status, 0) << attached.err;
  EXPECT_TRUE(fs::exists(cwd_ + "/bundles/-o/shims.js"));

  // "--" ends the options: what follows is ignored, and the folder stays empty.
  fs::remove_all(cwd_ + "/bundles");
  // The folders built above are cleared and bundles is made anew, empty. With no folder name the
  // build writes straight into bundles, so shims.js there and no "site" beside it shows that `-o
  // site` after "--" was not read as an option.
  fs::create_directories(cwd_ + "/bundles");
  RunResult ended = Cli({"bundle", "--", "-o", "site"});
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_TRUE(fs::exists(cwd_ + "/bundles/shims.js"));
  EXPECT_FALSE(fs::exists(cwd_ + "/bundles/site"));

  // Another base directory, with a name that needs no escaping in a log line.
  const std::string other = cwd_ + "/other base %d \"é\"";
  // The other base needs its own src and bundles, as SetUp made for the fixture's. The program
  // still starts in cwd_, so only --cwd can lead the output here.
  fs::create_directories(other + "/src");
  fs::create_directories(other + "/bundles");
  RunResult moved = Cli({"bundle", "--cwd", other, "-o", "site"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  // The log shows the path raw, with its quotes and percent sign untouched, whereas the help text
  // prints the same kind of path quoted and escaped.
  EXPECT_THAT(moved.err.substr(0, moved.err.find('\n')),
              ::testing::EndsWith(" bundler: base directory: " + other));
  EXPECT_TRUE(fs::exists(other + "/bundles/site/shims.js"));
}

TEST_F(CliTest, CwdDefaultIsQuotedWithEscapes) {
  // The folder's real name contains two quotes and one backslash. In the help each quote gains a
  // backslash and the backslash is doubled, while the é stays as it is. The cwd_ part is pasted
  // unescaped into the expectation, which relies on the temporary path having no such characters.
  const std::string odd = cwd_ + "/dir \"with\" back\\slash é";
  fs::create_directories(odd);
  testsupport::RunOptions options;
  options.cwd = odd;
  RunResult result = testsupport::Run(testsupport::ProgramPath(), {"serve", "-h"}, options);
  EXPECT_EQ(result.status, 0);
  // The match runs on into the next option's line, so it also checks that the quoted path is
  // closed properly and followed directly by the ")".
  EXPECT_THAT(result.out, HasSubstr("holds src (default \"" + cwd_ +
                                    "/dir \\\"with\\\" back\\\\slash é\")\n  -o, --folder string"));
}

TEST_F(CliTest, UnreadableWorkingDirectoryEndsBeforeParsing) {
  fs::create_directories(cwd_ + "/gone");
  testsupport::RunOptions options;
  options.cwd = cwd_;
  // A process can't be started in a folder that doesn't exist, so a shell enters it, removes it
  // from under itself and then becomes the program through exec. The argument after the script is
  // the shell's $0, which passes the program's path without any quoting. Thanks to exec, the
  // status is the program's own.
  RunResult result = testsupport::Run(
      "/bin/sh",
      {"-c", "cd gone && rmdir ../gone && exec \"$0\" --help", testsupport::ProgramPath()},
      options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // One newline means one line: no usage follows, and even --help gets no help text, because the
  // default of --cwd can't be worked out.
  EXPECT_EQ(testsupport::CountOccurrences(result.err, "\n"), 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("working directory"));
  EXPECT_THAT(result.err, HasSubstr("No such file or directory"));
}

// The scripts as their shells run them. The program is found on PATH, by name.
class ShellCompletionTest : public CliTest {
 protected:
  // The scripts call the program by its bare name, so its folder goes first on PATH, ahead of an
  // installed copy. The scripts below paste it in without quotes, so the build folder's path must
  // not contain spaces or characters special to a shell.
  std::string PathSetting() const { return base::DirName(testsupport::ProgramPath()); }

  // Runs in cwd_ like Cli, but through a shell, whose status is that of the script's last command.
  RunResult Shell(const std::string& shell, const std::string& script) const {
    testsupport::RunOptions options;
    options.cwd = cwd_;
    return testsupport::Run(shell, {"-c", script}, options);
  }
};

TEST_F(ShellCompletionTest, Bash) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "bash is not installed";
  // `try` stands in for the Tab key: it fills the variables bash gives a completion function, with
  // the last word as the one being completed. `try quillmere-cli b` has two words, so COMP_CWORD
  // is 1. The second `source` replaces the function, so only the last call runs without
  // descriptions.
  const std::string script = "PATH=" + PathSetting() + ":$PATH\n" +
                             R"(source <(quillmere-cli completion bash)
try() {
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
  __quillmere_cli_complete
  printf '[%s]\n' "${COMPREPLY[@]}"
  echo --
}
try quillmere-cli b
try quillmere-cli bundle --
try quillmere-cli -o x b
try quillmere-cli help completion p
try quillmere-cli bogus ""
source <(quillmere-cli completion bash --no-descriptions)
try quillmere-cli bundle -
)";
  RunResult result = Shell("/bin/bash", script);
  EXPECT_EQ(result.status, 0) << result.err;
  // A single candidate comes back bare, ready to insert, while several carry their descriptions in
  // aligned columns. "[]" means no candidates: printf still runs its format once when the array is
  // empty. Completing "--" offers long options only; completing "-" adds the short ones.
  EXPECT_EQ(result.out,
            "[bundle]\n--\n"
            "[--cwd     (Base directory of the project, the folder that holds src)]\n"
            "[--folder  (Output folder)]\n"
            "[--help    (help for bundle)]\n--\n"
            "[bundle]\n--\n"
            "[powershell]\n--\n"
            "[]\n--\n"
            "[--cwd]\n[--folder]\n[-o]\n[--help]\n[-h]\n--\n");
}

TEST_F(ShellCompletionTest, Fish) {
  const char* fish = "/usr/bin/fish";
  if (!fs::exists(fish)) GTEST_SKIP() << "fish is not installed";
  // `complete -C` prints the candidates fish would offer for that line, with a tab before the
  // description. The trailing space after "completion" matters: it asks for the next word, so all
  // four shells are listed. The "==" lines keep the answers apart, and the last query runs after
  // the script without descriptions has been loaded.
  const std::string script = "set -x PATH " + PathSetting() + " $PATH\n" +
                             R"(quillmere-cli completion fish | source
complete -C 'quillmere-cli b'
echo ==
complete -C 'quillmere-cli bundle --'
echo ==
complete -C 'quillmere-cli completion '
echo ==
quillmere-cli completion fish --no-descriptions | source
complete -C 'quillmere-cli -t s'
)";
  RunResult result = Shell(fish, script);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "bundle\tA brief description of your command\n==\n"
            "--cwd\tBase directory of the project, the folder that holds src\n"
            "--folder\tOutput folder\n"
            "--help\thelp for bundle\n==\n"
            "bash\tGenerate the autocompletion script for bash\n"
            "fish\tGenerate the autocompletion script for fish\n"
            "powershell\tGenerate the autocompletion script for powershell\n"
            "zsh\tGenerate the autocompletion script for zsh\n==\n"
            "serve\n");
}

}  // namespace
