/*
 * Drives RouteRequest through a table that covers its three outcomes, then checks the HTML of the
 * redirect body. The table also pins down the order of the steps, since dots and slashes are
 * compared while still encoded and decoded only for the handler.
 */
#include "server/router.h"

#include <gtest/gtest.h>

namespace server {
namespace {

using Kind = Route::Kind;

TEST(RouterTest, RoutesTargets) {
  struct Case {
    const char* target;
    Kind kind;
    // A std::string rather than a pointer, because the path decoded from "/%00" contains a zero
    // byte and is two bytes long.
    std::string value;  // the decoded path, or the redirect location
  };
  const Case cases[] = {
      {"/", Kind::kHandle, "/"},
      {"/versioning.json", Kind::kHandle, "/versioning.json"},
      {"/Source/", Kind::kHandle, "/Source/"},
      {"/?x=1", Kind::kHandle, "/"},
      {"/index.html?a=b&c", Kind::kHandle, "/index.html"},
      {"/My%20Source/index.js", Kind::kHandle, "/My Source/index.js"},
      // Encoded dots and slashes are no segments yet: the handler cleans them.
      {"/%2e%2e/notes.txt", Kind::kHandle, "/../notes.txt"},
      {"/a%2f..%2f..%2fb", Kind::kHandle, "/a/../../b"},
      {"/%00", Kind::kHandle, std::string("/\0", 2)},
      {"http://example.com/x.js?q", Kind::kHandle, "/x.js"},
      // Non-canonical paths redirect, the query kept.
      {"//versioning.json", Kind::kRedirect, "/versioning.json"},
      {"/a/../versioning.json", Kind::kRedirect, "/versioning.json"},
      {"/a/./b?x=1&y", Kind::kRedirect, "/a/b?x=1&y"},
      {"/Source//", Kind::kRedirect, "/Source/"},
      {"/..", Kind::kRedirect, "/"},
      {"/../../etc/passwd", Kind::kRedirect, "/etc/passwd"},
      {"/a/.", Kind::kRedirect, "/a"},
      {"/a/..?", Kind::kRedirect, "/"},
      {"/%20/../x", Kind::kRedirect, "/x"},
      {"//caf\xc3\xa9", Kind::kRedirect, "/caf%C3%A9"},
      {"http://example.com", Kind::kRedirect, "/"},
      // Not a path, or a broken escape.
      {"*", Kind::kBadRequest, ""},
      {"index.html", Kind::kBadRequest, ""},
      {"", Kind::kBadRequest, ""},
      {"/%zz", Kind::kBadRequest, ""},
      {"/a%2", Kind::kBadRequest, ""},
      {"/a%", Kind::kBadRequest, ""},
  };
  for (const Case& c : cases) {
    Route route = RouteRequest(c.target);
    // EXPECT rather than ASSERT, so one failing row does not hide those after it; the target is
    // printed to tell which row it was.
    EXPECT_EQ(route.kind, c.kind) << c.target;
    // Only the field that belongs to the expected kind is compared. Rows for bad requests check
    // the kind alone, and their empty value is not used.
    if (c.kind == Kind::kHandle) {
      EXPECT_EQ(route.path, c.value) << c.target;
    } else if (c.kind == Kind::kRedirect) {
      EXPECT_EQ(route.location, c.value) << c.target;
    }
  }
}

TEST(RouterTest, RedirectBodyIsAnEscapedLink) {
  EXPECT_EQ(RedirectBody("/versioning.json"),
            "<a href=\"/versioning.json\">Moved Permanently</a>.\n\n");
  // Holds all five characters that EscapeHtml replaces, with "&" turning into "&amp;" once and the
  // entities' own ampersands left alone.
  EXPECT_EQ(RedirectBody("/a?x=1&y=\"<'>\""),
            "<a href=\"/a?x=1&amp;y=&#34;&lt;&#39;&gt;&#34;\">Moved Permanently</a>.\n\n");
}

}  // namespace
}  // namespace server
