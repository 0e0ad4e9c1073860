/*
 * Checks how a request path becomes an answer, first through the separate steps and then through
 * HandleRequest, which chains them. The path tests are pure string work, while the others build
 * files in a temporary folder and open them for real. An errno links the steps: OpenRegularFile
 * reports it, and ReadFailureAnswer turns it into a status and a body. Tests that look at the log
 * capture stderr around the HandleRequest calls and must fetch the text before checking it.
 */
#include "server/handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "process.h"

namespace server {
namespace {

using testsupport::TempDir;

// ResolveFilePath puts a slash before the request path and cleans the result before joining it to
// the folder. "/a/../../../secret.txt" therefore runs out of parents at the root and becomes
// "/secret.txt", which lands inside /srv/site.
TEST(HandlerTest, ResolvesPathsBelowTheFolderOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/srv/site/index.html"},
      {"/index.html", "/srv/site/index.html"},
      {"/Source/info.json", "/srv/site/Source/info.json"},
      {"/Source/", "/srv/site/Source"},
      {"/../secret.txt", "/srv/site/secret.txt"},
      {"/a/../../../secret.txt", "/srv/site/secret.txt"},
      {"/..", "/srv/site"},
      {"/.", "/srv/site"},
      {"//etc//passwd", "/srv/site/etc/passwd"},
      {"/..\\..\\secret.txt", "/srv/site/..\\..\\secret.txt"},  // a backslash is a name byte here
  };
  for (const auto& [request, file] : cases) {
    EXPECT_EQ(ResolveFilePath("/srv/site", request), file) << request;
  }
  // A relative folder stays relative in the result: only the request path is treated as rooted.
  EXPECT_EQ(ResolveFilePath("out", "/../x.js"), "out/x.js");
}

TEST(HandlerTest, OpensRegularFilesAndReportsWhyNot) {
  TempDir dir;
  dir.Write("site/a.txt", "alpha");
  dir.Write("site/folder/b.txt", "beta");
  const std::string site = dir.path() + "/site";
  ASSERT_EQ(::mkfifo((site + "/pipe").c_str(), 0644), 0);

  base::UniqueFd fd;
  ASSERT_TRUE(OpenRegularFile(site + "/a.txt", &fd).ok());
  char data[8];
  EXPECT_EQ(::read(fd.get(), data, sizeof data), 5);

  // The NUL case passes its length, 11 (6 for "/a.txt", 1 for the NUL, 4 for ".png"), because a
  // plain literal would end at the NUL and name a.txt, which exists and opens. The last name, 300
  // bytes, is over the usual 255-byte limit for one path component.
  const std::pair<std::string, int> failures[] = {
      {site + "/missing.txt", ENOENT},
      {site + "/folder", EISDIR},
      {site + "/a.txt/x", ENOTDIR},
      {site + "/pipe", ENOENT},  // answered at once, never waits for a writer
      {site + std::string("/a.txt\0.png", 11), ENOENT},
      {site + "/" + std::string(300, 'n'), ENAMETOOLONG},
  };
  for (const auto& [path, error] : failures) {
    base::Status failed = OpenRegularFile(path, &fd);
    EXPECT_FALSE(failed.ok()) << path;
    EXPECT_EQ(failed.error_number(), error) << path;
  }
}

TEST(HandlerTest, FailureAnswersNameNoPath) {
  // ELOOP and EIO have no case of their own in ReadFailureAnswer, so they stand for the default
  // branch.
  const std::tuple<int, int, const char*> cases[] = {
      {ENOENT, 404, "404 page not found\n"},     {ENOTDIR, 404, "404 page not found\n"},
      {EISDIR, 404, "404 page not found\n"},     {ENAMETOOLONG, 404, "404 page not found\n"},
      {EACCES, 403, "403 Forbidden\n"},          {EPERM, 403, "403 Forbidden\n"},
      {EIO, 500, "500 Internal Server Error\n"}, {ELOOP, 500, "500 Internal Server Error\n"},
  };
  for (const auto& [error, status, body] : cases) {
    Answer answer = ReadFailureAnswer(error);
    EXPECT_EQ(answer.status, status) << error;
    EXPECT_EQ(answer.body, body) << error;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8") << error;
  }
}

TEST(HandlerTest, UnreadableFileIsForbidden) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir;
  dir.Write("locked.js", "x");
  ASSERT_EQ(::chmod((dir.path() + "/locked.js").c_str(), 0), 0);
  testing::internal::CaptureStderr();
  Answer answer = HandleRequest({dir.path()}, "GET", "/locked.js");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, "403 Forbidden\n");
  // The reason for a failure goes to the log, path included, while the client gets only the fixed
  // text. A 404 does not get this second line.
  EXPECT_NE(log.find("server: cannot read"), std::string::npos) << log;
}

TEST(HandlerTest, LogsTheRequestAndTypesByExtension) {
  TempDir dir;
  dir.Write("index.html", "<p>home</p>");
  dir.Write("app.js", "let x;");
  dir.Write("notes.TXT", "notes");
  testing::internal::CaptureStderr();
  Answer home = HandleRequest({dir.path()}, "GET", "/");
  Answer script = HandleRequest({dir.path()}, "POST", "/app.js");
  Answer notes = HandleRequest({dir.path()}, "GET", "/notes.TXT");
  Answer missing = HandleRequest({dir.path()}, "GET", "/gone\n2026/01/01 00:00:00 forged");
  std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.content_type, "text/html");
  EXPECT_EQ(home.body, "<p>home</p>");
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_EQ(script.body, "let x;");
  EXPECT_EQ(notes.content_type, "");  // left to sniffing
  EXPECT_EQ(missing.status, 404);

  EXPECT_NE(log.find(" server: GET /\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" server: POST /app.js\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" server: GET /gone\\n2026/01/01 00:00:00 forged\n"), std::string::npos)
      << log;
  // Four requests give four lines: the 404 adds no "cannot read" line, and the newline in the
  // forged path is written as a backslash and an n. Left raw, it would make the count 5.
  EXPECT_EQ(testsupport::CountOccurrences(log, "\n"), 4) << log;
}

}  // namespace
}  // namespace server
