// What an author reads first: the manual page as `man` shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using testing::HasSubstr;
using testsupport::RunResult;

// The manual page as `man` lays it out, with every section an author looks
// for, and nothing groff had to complain about.
TEST(ManualPage, HasTheSectionsAndRendersCleanly) {
  testsupport::RunOptions options;
  options.env = {"MANWIDTH=80", "LC_ALL=C.UTF-8"};
  RunResult r = testsupport::Run("/usr/bin/env",
                                 {"man", "--warnings", "-E", "UTF-8", "-l", QM_MAN_PAGE}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> headings;
  std::istringstream page(r.out);
  std::string line;
  while (std::getline(page, line)) {
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' && line.find("  ") == std::string::npos) {
      headings.push_back(line);
    }
  }
  EXPECT_THAT(headings, testing::IsSupersetOf({"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS",
                                               "OPTIONS", "CONSOLE COMMANDS", "OUTPUT",
                                               "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}));
  for (const char* text : {"port 8080", "serve: reachable at", "npm install base64-js ieee754",
                           "bundles/versioning.json"}) {
    EXPECT_THAT(r.out, HasSubstr(text));
  }
  EXPECT_EQ(r.out.find('@'), std::string::npos) << "a placeholder the build left";
}

}  // namespace
