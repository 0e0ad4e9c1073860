/*
 * Checks how import paths are reduced to npm package names and how unresolved imports become
 * install hints. Both tests walk a table of cases. The hint cases feed in errors shaped like the
 * bundler's, compare the exact lines returned, then repeat the call with the same `hinted` list.
 * That second call must return nothing, which shows that the list alone carries what was already
 * named from one run to the next.
 */
#include "bundler/missing_packages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bundler {
namespace {

using testing::IsEmpty;

// Built without a location, so the hints have to come from the message text alone.
BundlerError Error(std::string text) { return {std::move(text), std::nullopt}; }
// The quoted path in this wording is what the hint cases depend on: a changed message here would
// leave the packages unrecognized.
BundlerError Unresolved(const std::string& path) {
  return Error("Could not resolve \"" + path + "\"");
}

TEST(ImportedPackage, IsTheBareNamesFirstElementOrTwoForAScope) {
  // A `std::nullopt` row means no package may be suggested. The near misses matter most: "@acme"
  // is a scope without a package, "@/components/x" has an empty scope, and "fs/promises" is
  // refused because its first element is built into Node.js.
  const struct {
    const char* path;
    std::optional<std::string> package;
  } cases[] = {
      {"lodash-es", "lodash-es"},
      {"lodash-es/fp/map.js", "lodash-es"},
      {"@acme/widgets", "@acme/widgets"},
      {"@acme/widgets/deep/x", "@acme/widgets"},
      {"JSONStream", "JSONStream"},
      {"buffer", "buffer"},  // a browser stand-in of Node's module, installed by that name
      {"./util", std::nullopt},
      {"../shared/lang", std::nullopt},
      {"/abs/path.ts", std::nullopt},
      {".", std::nullopt},
      {"@acme", std::nullopt},
      {"@/components/x", std::nullopt},
      {"#internal", std::nullopt},
      {"node:fs", std::nullopt},
      {"fs", std::nullopt},
      {"fs/promises", std::nullopt},
      {"https://example.com/x.js", std::nullopt},
      {"C:/x.ts", std::nullopt},
      {"_private", std::nullopt},
      {"has space", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The path is printed on a mismatch, since all rows share this one line.
    EXPECT_EQ(ImportedPackage(c.path), c.package) << c.path;
  }
}

TEST(MissingPackagesHints, NameEachUnresolvedPackageOnce) {
  // The order in this line is fixed: base64-js comes first even though the case using it reports
  // ieee754 first.
  const std::string kBoth =
      "bundler: the project needs the npm packages base64-js and ieee754 (the Buffer shim "
      "imports them); install them in the project folder with: npm install base64-js ieee754";
  const std::string kIeee754 =
      "bundler: the project needs the npm package ieee754 (the Buffer shim imports it); install "
      "it in the project folder with: npm install ieee754";
  // `hints` is compared whole and in order, so where both kinds of line are due, the Buffer shim's
  // must precede the one for other packages.
  struct Case {
    const char* name;
    std::vector<BundlerError> errors;
    std::vector<std::string> hinted;  // by an earlier run of the build
    std::vector<std::string> hints;
  };
  // Ordinary packages keep the order of their first error. In the mixed case "@acme/widgets/deep"
  // gives @acme/widgets, "lodash-es/fp" gives lodash-es, "fs" and the two paths give nothing, the
  // later "lodash-es" is a repeat, and left-pad ends the list.
  const Case cases[] = {
      {"both of the shim's, in the bundler's order",
       {Unresolved("ieee754"), Unresolved("base64-js")},
       {},
       {kBoth}},
      {"one of the shim's, among other errors",
       {Error("Unexpected \";\""), Unresolved("ieee754")},
       {},
       {kIeee754}},
      {"one of the shim's, reported by several batches",
       {Unresolved("ieee754"), Unresolved("ieee754")},
       {},
       {kIeee754}},
      {"no errors", {}, {}, {}},
      {"an unscoped package",
       {Unresolved("lodash-es")},
       {},
       {"bundler: the npm package lodash-es was not found; install it in the project folder "
        "with: npm install lodash-es"}},
      {"a scoped one, a deep import and a repeat, beside paths and Node's own modules",
       {Unresolved("./nowhere"), Unresolved("@acme/widgets/deep"), Unresolved("/abs/x"),
        Unresolved("lodash-es/fp"), Unresolved("fs"), Unresolved("lodash-es"),
        Unresolved("left-pad")},
       {},
       {"bundler: the npm packages @acme/widgets, lodash-es and left-pad were not found; install "
        "them in the project folder with: npm install @acme/widgets lodash-es left-pad"}},
      {"only relative and absolute paths",
       {Unresolved("./ieee754"), Unresolved("../x"), Unresolved("/x")},
       {},
       {}},
      {"a deeper import of a shim package is an ordinary package",
       {Unresolved("base64-js/lib")},
       {},
       {"bundler: the npm package base64-js was not found; install it in the project folder "
        "with: npm install base64-js"}},
      {"the shim's and another",
       {Unresolved("base64-js/lib"), Unresolved("lodash-es"), Unresolved("base64-js")},
       {},
       {"bundler: the project needs the npm package base64-js (the Buffer shim imports it); "
        "install it in the project folder with: npm install base64-js",
        "bundler: the npm package lodash-es was not found; install it in the project folder "
        "with: npm install lodash-es"}},
      {"named by an earlier run",
       {Unresolved("lodash-es"), Unresolved("ieee754"), Unresolved("@acme/widgets")},
       {"ieee754", "lodash-es"},
       {"bundler: the npm package @acme/widgets was not found; install it in the project folder "
        "with: npm install @acme/widgets"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the case is const and the call adds the names it reports.
    std::vector<std::string> hinted = c.hinted;
    EXPECT_EQ(MissingPackagesHints(c.errors, &hinted), c.hints);
    // Whatever was named now is not named again.
    EXPECT_THAT(MissingPackagesHints(c.errors, &hinted), IsEmpty());
  }
}

}  // namespace
}  // namespace bundler
