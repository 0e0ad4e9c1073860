#include "server/mime_types.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(MimeTypesTest, HoldsExactlyTheFifteenRows) {
  const std::map<std::string, std::string, std::less<>> expected = {
      {".css", "text/css"},
      {".eot", "application/vnd.ms-fontobject"},
      {".gif", "image/gif"},
      {".html", "text/html"},
      {".jpg", "image/jpg"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".mp4", "video/mp4"},
      {".otf", "application/font-otf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "application/font-ttf"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
      {".woff", "application/font-woff"},
  };
  EXPECT_EQ(kMimeTypes, expected);
}

TEST(MimeTypesTest, LookupCountsCaseAndKnowsNoOtherExtension) {
  EXPECT_EQ(LookupMimeType(".jpg"), "image/jpg");
  for (const char* missing :
       {".JPG", ".Js", ".jpeg", ".ico", ".txt", ".map", ".webp", ".woff2", "jpg", ""}) {
    EXPECT_FALSE(LookupMimeType(missing).has_value()) << missing;
  }
}

TEST(MimeTypesTest, ExtensionIsTheLastElementFromItsLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/a/index.html", ".html"}, {"/srv/a/lib.min.js", ".js"}, {"/srv/a.d/README", ""},
      {"/srv/a/.js", ".js"},          {"/srv/a/name.", "."},        {"plain", ""},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(FileExtension(path), extension) << path;
}

}  // namespace
}  // namespace server
