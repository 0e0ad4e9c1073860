/*
 * Checks how a request target becomes an answer, from the plain text of the path up to the
 * response and its log line. Path resolution is tested on strings alone, while opening, link
 * following and whole requests run against real files in a temporary folder. The thread between
 * the layers is the error number: the open functions report why a file was refused, and
 * ReadFailureAnswer turns that number into a status and a fixed body. Each test builds its own
 * fixtures, so the tests need no order among themselves.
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

TEST(HandlerTest, ResolvesPathsBelowTheFolderOnly) {
  // Nothing is created on disk: the results follow from the text alone. A ".." with nothing left
  // to remove is dropped, so in "/a/../../../secret.txt" the first one cancels "a", the other two
  // have no effect, and "/srv/site/secret.txt" remains.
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
  // A relative folder stays relative; the result is not made absolute.
  EXPECT_EQ(ResolveFilePath("out", "/../x.js"), "out/x.js");
}

TEST(HandlerTest, OpensRegularFilesAndReportsWhyNot) {
  TempDir dir;
  dir.Write("site/a.txt", "alpha");
  dir.Write("site/folder/b.txt", "beta");
  const std::string site = dir.path() + "/site";
  // A blocking open of a pipe for reading waits until a writer appears. None does here, so an open
  // that blocked would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((site + "/pipe").c_str(), 0644), 0);

  base::UniqueFd fd;
  ASSERT_TRUE(OpenRegularFile(site + "/a.txt", &fd).ok());
  char data[8];
  // Five is the length of "alpha"; the larger buffer would let surplus bytes show up in the count.
  EXPECT_EQ(::read(fd.get(), data, sizeof data), 5);

  // The length 11 keeps the NUL inside the string: "/a.txt" is 6 bytes, the NUL 1 and ".png" 4.
  // Without it the string would end at the NUL and name the existing a.txt, which opens. The
  // 300-byte name exceeds the 255 bytes that common file systems allow for one element.
  const std::pair<std::string, int> failures[] = {
      {site + "/missing.txt", ENOENT},
      {site + "/folder", EISDIR},
      {site + "/a.txt/x", ENOTDIR},
      {site + "/pipe", ENOENT},  // answered at once, never waits for a writer
      {site + std::string("/a.txt\0.png", 11), ENOENT},
      {site + "/" + std::string(300, 'n'), ENAMETOOLONG},
  };
  for (const auto& [path, error] : failures) {
    // The descriptor still holds a.txt from above, so failures are also tried with an output that
    // is already in use.
    base::Status failed = OpenRegularFile(path, &fd);
    EXPECT_FALSE(failed.ok()) << path;
    EXPECT_EQ(failed.error_number(), error) << path;
  }
}

std::string ReadAll(const base::UniqueFd& fd) {
  char data[64];
  // One read is enough for these short fixtures. It starts at the descriptor's current offset, and
  // an error or end of file gives an empty string.
  const ssize_t n = ::read(fd.get(), data, sizeof data);
  return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

// Links placed in the served folder by hand: followed where they lead
// inside it, refused wherever they lead out, at any step of the path and
// however the folder itself is reached.
TEST(HandlerTest, FollowsLinksOnlyWhereTheyLeadInsideTheFolder) {
  TempDir dir;
  const std::string& top = dir.path();
  dir.Write("outside/secret.txt", "secret");
  dir.Write("real-site/a.txt", "inside");
  dir.Write("real-site/sub/b.txt", "below");
  // A relative target is resolved from the folder that holds the link: "../a.txt" in real-site/sub
  // means real-site/a.txt.
  const std::pair<std::string, std::string> links[] = {
      {"outside-link", "outside"},
      // The served folder, reached through a link.
      {"site", "real-site"},
      {"real-site/passwd", "/etc/passwd"},
      {"real-site/up.txt", "../outside/secret.txt"},
      {"real-site/absolute.txt", top + "/outside/secret.txt"},
      {"real-site/through-linked-folder.txt", "../outside-link/secret.txt"},
      {"real-site/out-dir", "../outside"},
      {"real-site/sub/out-dir", top + "/outside-link"},
      {"real-site/root-dir", "/"},
      {"real-site/in.txt", "sub/b.txt"},
      {"real-site/in-dir", "sub"},
      {"real-site/sub/back.txt", "../a.txt"},
      {"real-site/roundabout.txt", "../real-site/a.txt"},
      {"real-site/through-site-link.txt", top + "/site/sub/b.txt"},
      {"real-site/absolute-in.txt", top + "/real-site/a.txt"},
      {"real-site/self", "."},
  };
  for (const auto& [name, target] : links) {
    ASSERT_EQ(::symlink(target.c_str(), (top + "/" + name).c_str()), 0) << name;
  }
  // What counts is where a link ends, not its spelling: roundabout.txt climbs above the folder and
  // comes back. In "self/self/in-dir/b.txt" both "self" steps stay in place, then in-dir leads to
  // sub, whose b.txt reads "below".
  const std::pair<const char*, std::string> served[] = {
      {"a.txt", "inside"},           {"in.txt", "below"},
      {"in-dir/b.txt", "below"},     {"sub/back.txt", "inside"},
      {"roundabout.txt", "inside"},  {"through-site-link.txt", "below"},
      {"absolute-in.txt", "inside"}, {"self/self/in-dir/b.txt", "below"},
  };
  // Being outside outranks being a folder: out-dir gives EXDEV, while self, a folder inside, gives
  // EISDIR. A name that does not exist outside gives ENOENT, yet both numbers become the same 404,
  // so a client cannot tell which outside files exist.
  const std::pair<const char*, int> refused[] = {
      {"passwd", EXDEV},
      {"up.txt", EXDEV},
      {"absolute.txt", EXDEV},
      {"through-linked-folder.txt", EXDEV},
      {"out-dir/secret.txt", EXDEV},
      {"sub/out-dir/secret.txt", EXDEV},
      {"root-dir/etc/passwd", EXDEV},
      {"out-dir", EXDEV},
      {"self", EISDIR},
      {"missing.txt", ENOENT},
      {"out-dir/missing.txt", ENOENT},
      {"a.txt/x", ENOTDIR},
  };
  // The folder as the server is given it, and as the lookups find it.
  for (const std::string& folder : {top + "/site", top + "/real-site"}) {
    SCOPED_TRACE(folder);
    for (const auto& [relative, content] : served) {
      base::UniqueFd fd;
      ASSERT_TRUE(OpenInsideFolder(folder, relative, &fd).ok()) << relative;
      EXPECT_EQ(ReadAll(fd), content) << relative;
    }
    for (const auto& [relative, error] : refused) {
      base::UniqueFd fd;
      base::Status failed = OpenInsideFolder(folder, relative, &fd);
      EXPECT_FALSE(failed.ok()) << relative;
      EXPECT_EQ(failed.error_number(), error) << relative;
    }
  }
}

// The folder counts as what is at its path at each request: a build puts a
// new one in its place by a rename, and a link to it may be changed.
TEST(HandlerTest, JudgesEachRequestByTheFolderThereNow) {
  TempDir dir;
  const std::string& top = dir.path();
  dir.Write("out/a.txt", "old build");
  dir.Write("staging/a.txt", "new build");
  // Both links store absolute names, not the folders behind them, so what they reach changes when
  // the folders are renamed below.
  ASSERT_EQ(::symlink((top + "/staging/a.txt").c_str(), (top + "/out/next.txt").c_str()), 0);
  ASSERT_EQ(::symlink((top + "/out/a.txt").c_str(), (top + "/staging/previous.txt").c_str()), 0);
  const std::string out = top + "/out";
  base::UniqueFd fd;
  ASSERT_TRUE(OpenInsideFolder(out, "a.txt", &fd).ok());
  EXPECT_EQ(ReadAll(fd), "old build");
  EXPECT_EQ(OpenInsideFolder(out, "next.txt", &fd).error_number(), EXDEV);

  // Published as a build does: the two folders change places.
  ASSERT_EQ(::rename(out.c_str(), (top + "/parked").c_str()), 0);
  // A rename cannot replace a folder that has entries, so the old one has to be parked first to
  // free the name.
  ASSERT_EQ(::rename((top + "/staging").c_str(), out.c_str()), 0);
  ASSERT_EQ(::rename((top + "/parked").c_str(), (top + "/staging").c_str()), 0);
  ASSERT_TRUE(OpenInsideFolder(out, "a.txt", &fd).ok());
  EXPECT_EQ(ReadAll(fd), "new build");
  // Its link to out/a.txt now leads to itself: inside.
  ASSERT_TRUE(OpenInsideFolder(out, "previous.txt", &fd).ok());
  EXPECT_EQ(ReadAll(fd), "new build");

  // Served through a link that is turned to the other folder.
  const std::string site = top + "/site";
  ASSERT_EQ(::symlink("out", site.c_str()), 0);
  ASSERT_TRUE(OpenInsideFolder(site, "a.txt", &fd).ok());
  EXPECT_EQ(ReadAll(fd), "new build");
  ASSERT_EQ(::symlink("staging", (site + ".new").c_str()), 0);
  // Creating a link fails when the name is taken, so the new one is made beside it and renamed
  // over it. The rename replaces the link itself, not the folder it points to.
  ASSERT_EQ(::rename((site + ".new").c_str(), site.c_str()), 0);
  ASSERT_TRUE(OpenInsideFolder(site, "a.txt", &fd).ok());
  EXPECT_EQ(ReadAll(fd), "old build");
  // The old build's link to the folder it now is.
  ASSERT_TRUE(OpenInsideFolder(site, "next.txt", &fd).ok());
  // This is the link that gave EXDEV at the start. Its text still names staging/a.txt, but the old
  // build now sits at that name.
  EXPECT_EQ(ReadAll(fd), "old build");
  // The target exists, so the refusal can only come from its place outside the folder now served.
  ASSERT_EQ(::symlink((out + "/a.txt").c_str(), (top + "/staging/other.txt").c_str()), 0);
  EXPECT_EQ(OpenInsideFolder(site, "other.txt", &fd).error_number(), EXDEV);
}

TEST(HandlerTest, FailureAnswersNameNoPath) {
  // EXDEV gets exactly the answer of ENOENT, so a refused link looks like a missing file. EIO and
  // ELOOP stand for errors without an answer of their own, which give 500.
  const std::tuple<int, int, const char*> cases[] = {
      {ENOENT, 404, "404 page not found\n"},
      {ENOTDIR, 404, "404 page not found\n"},
      {EISDIR, 404, "404 page not found\n"},
      {ENAMETOOLONG, 404, "404 page not found\n"},
      {EACCES, 403, "403 Forbidden\n"},
      {EPERM, 403, "403 Forbidden\n"},
      {EXDEV, 404, "404 page not found\n"},
      {EIO, 500, "500 Internal Server Error\n"},
      {ELOOP, 500, "500 Internal Server Error\n"},
  };
  for (const auto& [error, status, body] : cases) {
    Answer answer = ReadFailureAnswer(error);
    EXPECT_EQ(answer.status, status) << error;
    EXPECT_EQ(answer.body, body) << error;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8") << error;
  }
}

TEST(HandlerTest, UnreadableFileIsForbidden) {
  // Permission bits do not stop root from reading, so mode 0 would not produce the expected 403.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir;
  dir.Write("locked.js", "x");
  ASSERT_EQ(::chmod((dir.path() + "/locked.js").c_str(), 0), 0);
  testing::internal::CaptureStderr();
  Answer answer = HandleRequest({dir.path()}, "GET", "/locked.js");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, "403 Forbidden\n");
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
  // The line break is followed by text shaped like a log entry; written raw, it would pass for a
  // line of its own.
  Answer missing = HandleRequest({dir.path()}, "GET", "/gone\n2026/01/01 00:00:00 forged");
  std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.content_type, "text/html");
  EXPECT_EQ(home.body, "<p>home</p>");
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_EQ(script.body, "let x;");
  EXPECT_EQ(notes.content_type, "");  // left to sniffing
  EXPECT_EQ(missing.status, 404);

  // The line break in the searched text ties the match to the end of the line; "GET /" alone would
  // also match the request for notes.TXT.
  EXPECT_NE(log.find(" server: GET /\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" server: POST /app.js\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" server: GET /gone\\n2026/01/01 00:00:00 forged\n"), std::string::npos)
      << log;
  // Four requests give four lines. A raw break from the last path would make five, as would an
  // extra line for the missing file.
  EXPECT_EQ(testsupport::CountOccurrences(log, "\n"), 4) << log;
}

}  // namespace
}  // namespace server
