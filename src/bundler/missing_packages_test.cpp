/*
 * Checks the hint against a table of error lists, comparing the whole line, so that wording,
 * number and package order are all pinned. An absent hint is expected as an empty optional.
 */
#include "bundler/missing_packages.h"

#include <gtest/gtest.h>

namespace bundler {
namespace {

BundlerError Error(std::string text) { return {std::move(text), std::nullopt}; }

TEST(MissingPackagesHint, NamesTheUnresolvedShimPackages) {
  const std::string kBoth =
      "bundler: the project needs the npm packages base64-js and ieee754 (the Buffer shim "
      "imports them); install them in the project folder with: npm install base64-js ieee754";
  const std::string kIeee754 =
      "bundler: the project needs the npm package ieee754 (the Buffer shim imports it); install "
      "it in the project folder with: npm install ieee754";
  struct Case {
    const char* name;
    std::vector<BundlerError> errors;
    std::optional<std::string> hint;
  };
  // The first case gives ieee754 before base64-js and still expects base64-js first, since the
  // order is the hint's own. The last one holds texts that contain a package name within a longer
  // path, which must not match.
  const Case cases[] = {
      {"both, in the bundler's order",
       {Error("Could not resolve \"ieee754\""), Error("Could not resolve \"base64-js\"")},
       kBoth},
      {"one, among other errors",
       {Error("Unexpected \";\""), Error("Could not resolve \"ieee754\"")},
       kIeee754},
      {"one, reported by several batches",
       {Error("Could not resolve \"ieee754\""), Error("Could not resolve \"ieee754\"")},
       kIeee754},
      {"no errors", {}, std::nullopt},
      {"another package", {Error("Could not resolve \"lodash\"")}, std::nullopt},
      {"a path that merely starts like one",
       {Error("Could not resolve \"base64-js/lib\""), Error("Could not resolve \"./ieee754\"")},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the case in a failure's output, as all of them share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MissingPackagesHint(c.errors), c.hint);
  }
}

}  // namespace
}  // namespace bundler
