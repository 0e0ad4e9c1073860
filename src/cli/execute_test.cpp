/*
 * Runs whole command lines through Execute and compares the returned bool, the text on each stream
 * and the calls recorded by the actions. A few checks call SuggestionsFor, Levenshtein and ToLower
 * directly. A Tree serves one run, because parsed flag values and attached commands stay in it.
 * Expected texts are compared literally, so a change of wording or layout shows up here.
 */
#include "cli/execute.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/completion.h"

namespace cli {
namespace {

// A small tree of the program's shape: a root with a boolean and two runnable
// subcommands with string options. Records what the actions saw.
struct Tree {
  Command root;
  Command build;
  Command serve;
  std::vector<std::string> ran;  // "<command> <folder> | <args...>"

  // The actions capture this, so a Tree must stay where it was built and not be copied or moved.
  // Both subcommands have options that the root lacks, which the lookup tests rely on.
  Tree() {
    root.use = "prog";
    root.short_description = "Short root";
    root.long_description = "Long root\n\n";
    root.AddBoolFlag("toggle", 't', false, "Help message for toggle");
    for (Command* c : {&build, &serve}) {
      c->use = c == &build ? "build" : "serve";
      c->short_description = "Short " + c->use;
      c->AddStringFlag("folder", 'o', "", "Output folder");
      c->AddStringFlag("cwd", 0, "C:\\dir \"q\"", "Base directory");
      c->action = [this](const Command& command, const std::vector<std::string>& args) {
        // An unset folder is empty and leaves two spaces before the bar, as in "build  |".
        std::string line = command.Name() + " " + command.String("folder") + " |";
        for (const std::string& a : args) line += " " + a;
        ran.push_back(line);
      };
      root.AddCommand(c);
    }
  }
};

struct Outcome {
  bool ok;
  std::string out;
  std::string err;
};

Outcome RunTree(Tree& tree, const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  bool ok = Execute(tree.root, args, out, err);
  return {ok, out.str(), err.str()};
}

TEST(Find, SubcommandNamesMayFollowOptionsAndValues) {
  // In the second case the root does not know -o, so it skips a as its value and still finds
  // build, which then parses both. Since build has no subcommands, a second build or serve after
  // it is an ordinary argument.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"build", "-o", "a"}, "build a |"},           {{"-o", "a", "build"}, "build a |"},
      {{"-o", "a", "build", "x"}, "build a | x"},    {{"build", "x", "y"}, "build  | x y"},
      {{"build", "build"}, "build  | build"},        {{"build", "serve"}, "build  | serve"},
      {{"build", "--", "-o", "a"}, "build  | -o a"},
  };
  for (const auto& [args, ran] : cases) {
    Tree tree;
    Outcome outcome = RunTree(tree, args);
    EXPECT_TRUE(outcome.ok) << outcome.err;
    ASSERT_EQ(tree.ran.size(), 1u) << ::testing::PrintToString(args);
    EXPECT_EQ(tree.ran[0], ran);
  }
}

TEST(Find, OptionsOfTheRootAreCheckedAgainstTheRoot) {
  Tree tree;
  // -o is no root option, so "build" is taken as its value and no command is named.
  Outcome outcome = RunTree(tree, {"-o", "build"});
  // Find sees no leftover word here, so the failure comes from Run parsing -o against the root.
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')),
            "Error: unknown shorthand flag: 'o' in -o");
  EXPECT_TRUE(tree.ran.empty());
}

TEST(Suggestions, NearMissesAndPrefixesIgnoringCase) {
  Tree tree;
  std::ostringstream sink;
  Execute(tree.root, {"--help"}, sink, sink);  // attaches help and completion
  using Names = std::vector<std::string>;
  EXPECT_EQ(SuggestionsFor(tree.root, "biuld"), Names{"build"});
  EXPECT_EQ(SuggestionsFor(tree.root, "BUILD"), Names{"build"});
  EXPECT_EQ(SuggestionsFor(tree.root, "s"), Names{"serve"});
  EXPECT_EQ(SuggestionsFor(tree.root, "Com"), Names{"completion"});
  EXPECT_EQ(SuggestionsFor(tree.root, "he"), Names{});  // help is never suggested
  EXPECT_EQ(SuggestionsFor(tree.root, "xxxxx"), Names{});
  EXPECT_EQ(SuggestionsFor(tree.root, "seve"), Names{"serve"});
  // Two extra letters are within the distance limit; the three in the next line are not.
  EXPECT_EQ(SuggestionsFor(tree.root, "buildxy"), Names{"build"});
  EXPECT_EQ(SuggestionsFor(tree.root, "buildxyz"), Names{});
  EXPECT_EQ(Levenshtein("kitten", "sitting"), 3u);
  EXPECT_EQ(Levenshtein("", "abc"), 3u);
  // Ё lies outside the main Cyrillic range and takes a different offset from Ж.
  EXPECT_EQ(ToLower("BÜNDLE ÀÉ ΣΩ ЖЁ"), "bündle àé σω жё");
}

TEST(Execute, UsageLayoutAndDefaults) {
  Tree tree;
  Outcome outcome = RunTree(tree, {"build", "--nosuch"});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.out, "");
  // folder was declared before cwd but is listed after it, and its empty default is not printed.
  // The cwd default comes out quoted, with its backslash and quotes escaped. The last blank line
  // is the newline Execute adds after the usage text.
  EXPECT_EQ(outcome.err,
            "Error: unknown flag: --nosuch\n"
            "Usage:\n"
            "  prog build [flags]\n"
            "\n"
            "Flags:\n"
            "      --cwd string      Base directory (default \"C:\\\\dir \\\"q\\\"\")\n"
            "  -o, --folder string   Output folder\n"
            "  -h, --help            help for build\n"
            "\n");
}

TEST(Execute, HelpTopicsAndTheirErrors) {
  Tree tree;
  Outcome outcome = RunTree(tree, {"help", "build"});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.out.substr(0, 30), "Short build\n\nUsage:\n  prog bui");

  Tree other;
  outcome = RunTree(other, {"help", "no`pe", "x"});
  // The help action reports the unknown topic itself, so Execute still returns true. The word
  // holding a grave accent is shown in double quotes instead.
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.out, "");
  // The root's usage without -h: the root itself neither ran nor showed its help.
  EXPECT_EQ(outcome.err,
            "Unknown help topic [\"no`pe\" `x`]\n"
            "Usage:\n"
            "  prog [command]\n"
            "\n"
            "Available Commands:\n"
            "  build       Short build\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  help        Help about any command\n"
            "  serve       Short serve\n"
            "\n"
            "Flags:\n"
            "  -t, --toggle   Help message for toggle\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");
}

TEST(Execute, TheCompletionRequestCommandOnlyExistsWhenCalled) {
  Tree tree;
  Outcome outcome = RunTree(tree, {"__complete", "b"});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.out, "build\tShort build\n:nofiles\n");

  Tree other;
  outcome = RunTree(other, {"build", "__complete"});
  // Find stops at build, so the word reaches its action as an argument.
  EXPECT_EQ(other.ran, std::vector<std::string>{"build  | __complete"});

  Tree third;
  outcome = RunTree(third, {"__completeX"});
  EXPECT_FALSE(outcome.ok);
  // When Find fails, a short hint appears in place of the usage.
  EXPECT_EQ(outcome.err,
            "Error: unknown command \"__completeX\" for \"prog\"\n"
            "Run 'prog --help' for usage.\n");
}

TEST(Completion, RepliesFollowTheCommandLineBeforeTheCursor) {
  // A final "--" is the word being completed and lists long options, whereas "--" before the last
  // word ends the options and leaves nothing to offer. After "-o x" the folder option is no longer
  // offered, and a single dash also brings up -h. An option still waiting for its value answers
  // ":default".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"b"}, "build\tShort build\n:nofiles\n"},
      {{""},
       "build\tShort build\n"
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "help\tHelp about any command\nserve\tShort serve\n:nofiles\n"},
      {{"build", "--"},
       "--cwd\tBase directory\n--folder\tOutput folder\n--help\thelp for build\n:nofiles\n"},
      {{"build", "-o", "x", "-"},
       "--cwd\tBase directory\n--help\thelp for build\n-h\thelp for build\n:nofiles\n"},
      {{"build", "--cwd", ""}, ":default\n"},
      {{"build", "--cwd=x"}, ":nofiles\n"},
      {{"build", "--", "-"}, ":nofiles\n"},
      {{"build", ""}, ":nofiles\n"},
      {{"help", "completion", "f"},
       "fish\tGenerate the autocompletion script for fish\n:nofiles\n"},
      {{"completion", "bash", ""}, ":nofiles\n"},
      {{"nosuch", ""}, ":error\n"},
  };
  for (const auto& [args, reply] : cases) {
    Tree tree;
    std::vector<std::string> request = {"__complete"};
    request.insert(request.end(), args.begin(), args.end());
    Outcome outcome = RunTree(tree, request);
    EXPECT_EQ(outcome.out, reply) << ::testing::PrintToString(args);
  }
  Tree tree;
  // x is skipped as the value of -o, so b is completed as a command name.
  EXPECT_EQ(RunTree(tree, {"__completeNoDesc", "-o", "x", "b"}).out, "build\n:nofiles\n");
}

}  // namespace
}  // namespace cli
