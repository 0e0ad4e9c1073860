#include "cmd/program_tools.h"

#include <gtest/gtest.h>

#include "js/config_worker.h"

namespace cmd {
namespace {

TEST(FromInterpreter, EachOutcomeStaysItselfWithItsTextAndPlace) {
  const struct {
    js::ConfigOutcome from;
    bundler::ConfigOutcome to;
  } cases[] = {
      {js::ConfigOutcome::kOk, bundler::ConfigOutcome::kOk},
      {js::ConfigOutcome::kScriptFailed, bundler::ConfigOutcome::kScriptFailed},
      {js::ConfigOutcome::kSkipped, bundler::ConfigOutcome::kSkipped},
      {js::ConfigOutcome::kSerializeFailed, bundler::ConfigOutcome::kSerializeFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.from));
    const bundler::ConfigResult got = FromInterpreter({c.from, "Error: no at 3:9", 3, 9});
    EXPECT_EQ(got.outcome, c.to);
    EXPECT_EQ(got.text, "Error: no at 3:9");
    EXPECT_EQ(got.line, 3u);
    EXPECT_EQ(got.column, 9u);
    EXPECT_FALSE(got.worker_lost);
  }
}

// A worker that can't be had is the build's machinery failing, not the
// script: the program's evaluation says so, for the metadata pass to end the
// build rather than publish it without sources.
TEST(ProgramBuildTools, AnEvaluationWithoutItsWorkerSaysTheWorkerWasLost) {
  js::SetConfigWorkerProgram("/nonexistent/quillmere-cli");
  const bundler::ConfigResult lost =
      ProgramBuildTools().evaluate("var global = {default: {}};", "Src");
  EXPECT_EQ(lost.outcome, bundler::ConfigOutcome::kScriptFailed);
  EXPECT_EQ(lost.text, "the configuration worker could not be started: No such file or directory");
  EXPECT_TRUE(lost.worker_lost);
}

}  // namespace
}  // namespace cmd
