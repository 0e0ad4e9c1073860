/*
 * Runs the command-line parser over one small command: argument lists that must parse, the ways of
 * setting a boolean, lists that must fail with an exact message, and the helpers that remove
 * options from a word list. ParseFlags leaves its results in the command it is given, where
 * String, Bool and PositionalArgs read them back, so each parse gets a newly declared Command and
 * no value carries over from an earlier case.
 */
#include "cli/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cli {
namespace {

using ::testing::ElementsAreArray;

// A command with the kinds of options the parser must tell apart: strings with
// and without a short form, and booleans that can be joined.
void Declare(Command& command) {
  command.use = "build";
  // The empty default is what the "--" case expects: an "-o" after "--" must leave the option
  // untouched.
  command.AddStringFlag("folder", 'o', "", "Output folder");
  // Zero means no short form, so errors about this option name it as "--cwd" alone.
  command.AddStringFlag("cwd", 0, "/start", "Base directory");
  command.AddBoolFlag("toggle", 't', false, "toggle");
  command.AddBoolFlag("help", 'h', false, "help for build");
}

// `args` is the input; `folder` and `positional` are the option value and the leftover words, in
// order, expected after the parse.
struct FormCase {
  std::vector<std::string> args;
  std::string folder;
  std::vector<std::string> positional;
};

// A long option splits at its first "=", so "--folder=a=b" yields "a=b". In "-tox" the boolean t
// takes nothing, and o then takes the rest of the word. "--" ends the options and is dropped,
// while "-" and the empty word count as positional.
TEST(ParseFlags, EveryValueFormReachesTheOption) {
  const FormCase cases[] = {
      {{"-o", "site"}, "site", {}},
      {{"-osite"}, "site", {}},
      {{"-o=site"}, "site", {}},
      {{"--folder", "site"}, "site", {}},
      {{"--folder=site"}, "site", {}},
      {{"--folder=a=b"}, "a=b", {}},
      {{"-o="}, "=", {}},  // too short for the "=" form: the rest of the word is the value
      {{"-t", "-o", "x"}, "x", {}},
      {{"-to", "x"}, "x", {}},  // a boolean, then a short option taking the next word
      {{"-tox"}, "x", {}},
      {{"word", "-o", "a", "more"}, "a", {"word", "more"}},
      {{"-o", "a", "-o", "b"}, "b", {}},
      {{"--", "-o", "x"}, "", {"-o", "x"}},
      {{"-", "-o", "x"}, "x", {"-"}},
      {{"", "-o", "x"}, "x", {""}},
      {{"-o", "-x"}, "-x", {}},  // a value with a leading dash is taken as it is
      {{"--folder", "--cwd"}, "--cwd", {}},
      {{"-o", "a b \"c\" %s %n é"}, "a b \"c\" %s %n é", {}},
  };
  for (const FormCase& c : cases) {
    Command command;
    Declare(command);
    ParseOutcome outcome = ParseFlags(command, c.args);
    // Adds the argument list to the failure messages of the checks below, which otherwise show
    // only the differing values.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(outcome.status, ParseStatus::kOk) << outcome.error;
    EXPECT_EQ(command.String("folder"), c.folder);
    EXPECT_THAT(command.PositionalArgs(), ElementsAreArray(c.positional));
  }
}

TEST(ParseFlags, JoinedBooleansAndExplicitValues) {
  Command command;
  Declare(command);
  // ASSERT ends the test here on failure, since the values mean nothing after a failed parse.
  ASSERT_EQ(ParseFlags(command, {"-th"}).status, ParseStatus::kOk);
  EXPECT_TRUE(command.Bool("toggle"));
  EXPECT_TRUE(command.Bool("help"));

  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    Command c;
    Declare(c);
    ASSERT_EQ(ParseFlags(c, {std::string("--toggle=") + text}).status, ParseStatus::kOk);
    EXPECT_TRUE(c.Bool("toggle")) << text;
  }
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
    Command c;
    Declare(c);
    // The leading "-t" turns the option on first, so a false result proves that the explicit value
    // was applied and isn't just the default.
    ASSERT_EQ(ParseFlags(c, {"-t", std::string("-t=") + text}).status, ParseStatus::kOk);
    EXPECT_FALSE(c.Bool("toggle")) << text;
  }
  // A boolean never takes the next word as its value.
  Command c;
  Declare(c);
  ASSERT_EQ(ParseFlags(c, {"--toggle", "false"}).status, ParseStatus::kOk);
  EXPECT_TRUE(c.Bool("toggle"));
  EXPECT_THAT(c.PositionalArgs(), ElementsAreArray({"false"}));
}

// "-t=" has nothing after the "=", so "=" is looked up as a short option itself. The non-ASCII
// case reads only the first byte, 0xC3, as a character, and the message shows that character
// encoded as UTF-8, the bytes C3 83.
TEST(ParseFlags, ErrorsCarryTheArgumentAsTyped) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--nosuch"}, "unknown flag: --nosuch"},
      {{"--nosuch=1"}, "unknown flag: --nosuch"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-tx"}, "unknown shorthand flag: 'x' in -tx"},
      {{"-ttx"}, "unknown shorthand flag: 'x' in -ttx"},
      {{"-xt"}, "unknown shorthand flag: 'x' in -xt"},
      {{"-t="}, "unknown shorthand flag: '=' in -t="},
      {{"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"},
      {{"--cwd"}, "flag needs an argument: --cwd"},
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"-to"}, "flag needs an argument: 'o' in -to"},
      {{"---"}, "bad flag syntax: ---"},
      {{"---folder"}, "bad flag syntax: ---folder"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--toggle=maybe"},
       "invalid argument \"maybe\" for \"-t, --toggle\" flag: parsing \"maybe\": invalid syntax"},
      {{"--toggle="},
       "invalid argument \"\" for \"-t, --toggle\" flag: parsing \"\": invalid syntax"},
      {{"-o", "a", "--nosuch", "--also"}, "unknown flag: --nosuch"},  // the first error wins
  };
  for (const auto& [args, error] : cases) {
    Command command;
    Declare(command);
    ParseOutcome outcome = ParseFlags(command, args);
    EXPECT_EQ(outcome.status, ParseStatus::kError) << ::testing::PrintToString(args);
    EXPECT_EQ(outcome.error, error);
  }
}

TEST(StripFlags, SkipsOptionsAndTheValuesTheyTake) {
  Command command;
  Declare(command);
  using Words = std::vector<std::string>;
  EXPECT_EQ(StripFlags(command, {"-o", "site", "bundle"}), Words{"bundle"});
  EXPECT_EQ(StripFlags(command, {"-t", "bundle"}), Words{"bundle"});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(StripFlags(command, {"--toggle", "bundle", "x"}), (Words{"bundle", "x"}));
  // An option the command doesn't know is taken to want a value.
  EXPECT_EQ(StripFlags(command, {"--nosuch", "bundle"}), Words{});
  EXPECT_EQ(StripFlags(command, {"--nosuch=1", "bundle"}), Words{"bundle"});
  // The scan stops at "--", so "bundle" isn't returned; the lone dash and the empty word are
  // dropped too.
  EXPECT_EQ(StripFlags(command, {"-", "", "--", "bundle"}), Words{});
  // The first "bundle" is the value of -o and stays; the second is the first real word of that
  // name and is the one removed.
  EXPECT_EQ(ArgsMinusFirst(command, {"-o", "bundle", "bundle", "x"}, "bundle"),
            (Words{"-o", "bundle", "x"}));
}

}  // namespace
}  // namespace cli
