/*
 * Checks the table lookup and the cutting of extensions separately, each with a list of inputs
 * that includes the near misses.
 */
#include "server/mime_types.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(MimeTypesTest, LookupKnowsTheServedKindsAndCountsCase) {
  const std::pair<const char*, const char*> known[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".json", "application/json"},
      {".png", "image/png"},  {".wasm", "application/wasm"},
  };
  for (const auto& [extension, type] : known) {
    // Compares the optional itself, so a missing entry fails the check instead of being
    // dereferenced.
    EXPECT_EQ(LookupMimeType(extension), type) << extension;
  }
  // Unknown extensions, another case, a name without its dot, nothing.
  for (const char* missing : {".JPG", ".Js", ".jpeg", ".txt", ".map", "jpg", ".", ""}) {
    EXPECT_FALSE(LookupMimeType(missing).has_value()) << missing;
  }
}

TEST(MimeTypesTest, ExtensionIsTheLastElementFromItsLastDot) {
  // The dot in "/srv/a.d/README" belongs to a directory and must not count, while "/srv/a/name."
  // yields a lone ".", which the lookup then does not know.
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/a/index.html", ".html"}, {"/srv/a/lib.min.js", ".js"}, {"/srv/a.d/README", ""},
      {"/srv/a/.js", ".js"},          {"/srv/a/name.", "."},        {"plain", ""},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(FileExtension(path), extension) << path;
}

}  // namespace
}  // namespace server
