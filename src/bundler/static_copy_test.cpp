/*
 * Checks the static folder copy on real files in a temporary folder: what it creates, which
 * permission bits it sets, and where it stops. The fixture clears the process umask around each
 * test, so that the modes seen are the modes asked for.
 */
#include "bundler/static_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "process.h"
#include "status_matchers.h"

namespace bundler {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::IsOk;
using testsupport::TempDir;

// Gives 0 when the entry can't be examined, which matches none of the modes expected below.
unsigned Mode(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class StaticCopy : public testing::Test {
 protected:
  // umask returns the mask it replaces; it is process-wide, so TearDown has to put it back.
  void SetUp() override { old_mask_ = ::umask(0); }
  void TearDown() override { ::umask(old_mask_); }
  TempDir dir_;
  std::string Src() const { return dir_.path() + "/src/A/static"; }
  std::string Dst() const { return dir_.path() + "/out/A/static"; }
  mode_t old_mask_ = 0;
};

TEST_F(StaticCopy, MissingFolderCreatesNothing) {
  EXPECT_FALSE(CopyStaticFolder(Src(), Dst()).ok());
  EXPECT_FALSE(dir_.Exists("out"));
}

TEST_F(StaticCopy, EmptyFolderGivesEmptyFolderAndParents) {
  fs::create_directories(Src());
  EXPECT_THAT(CopyStaticFolder(Src(), Dst()), IsOk());
  EXPECT_TRUE(fs::is_directory(Dst()));
  EXPECT_TRUE(fs::is_empty(Dst()));
}

TEST_F(StaticCopy, CopiesTreeBytesAndPermissionBits) {
  // The length is given because the bytes hold a NUL, where a plain literal would end after four.
  dir_.Write("src/A/static/icon.png", std::string("\x89PNG\0\x01", 6));
  dir_.Write("src/A/static/nested/deeper/a.txt", "deep");
  dir_.Write("src/A/static/run.sh", "#!/bin/sh\n");
  dir_.Write("src/A/static/secret", "s");
  ::chmod((Src() + "/run.sh").c_str(), 0755);
  ::chmod((Src() + "/secret").c_str(), 0600);
  ASSERT_THAT(CopyStaticFolder(Src(), Dst()), IsOk());
  EXPECT_EQ(dir_.Read("out/A/static/icon.png"), std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(dir_.Read("out/A/static/nested/deeper/a.txt"), "deep");
  // 0755 | 0666 is 0777, and 0600 | 0666 is 0666. Folders don't take over the source's bits.
  EXPECT_EQ(Mode(Dst() + "/run.sh"), 0777u);
  EXPECT_EQ(Mode(Dst() + "/secret"), 0666u);
  EXPECT_EQ(Mode(Dst() + "/nested"), 0777u);
}

// The destination folder already exists here and is accepted; the failure comes from the exclusive
// creation of the file.
TEST_F(StaticCopy, NeverOverwritesAnExistingFile) {
  dir_.Write("src/A/static/a.txt", "new");
  dir_.Write("out/A/static/a.txt", "mine");
  EXPECT_THAT(CopyStaticFolder(Src(), Dst()), FailsWith("File exists"));
  EXPECT_EQ(dir_.Read("out/A/static/a.txt"), "mine");
}

// "B" sorts before "a" because upper case letters have the lower byte values. Both files precede
// the link and are copied, while "z" comes after it and is never reached.
TEST_F(StaticCopy, ALinkStopsTheWalkInByteOrder) {
  // Walk order: B.txt, a.txt, link, z/ , z/inner.txt
  dir_.Write("src/A/static/B.txt", "1");
  dir_.Write("src/A/static/a.txt", "2");
  dir_.Write("src/A/static/z/inner.txt", "3");
  fs::create_symlink("a.txt", Src() + "/link");
  base::Status copied = CopyStaticFolder(Src(), Dst());
  EXPECT_FALSE(copied.ok());
  EXPECT_EQ(copied.message(), "CopyFS link: invalid argument");
  EXPECT_TRUE(dir_.Exists("out/A/static/B.txt"));
  EXPECT_TRUE(dir_.Exists("out/A/static/a.txt"));
  EXPECT_FALSE(dir_.Exists("out/A/static/link"));
  EXPECT_FALSE(dir_.Exists("out/A/static/z"));
}

TEST_F(StaticCopy, ALinkedRootIsFollowed) {
  dir_.Write("shared/logo.svg", "<svg/>");
  // Only the parent is made, as the link itself must take the name "static".
  fs::create_directories(dir_.path() + "/src/A");
  fs::create_directory_symlink(dir_.path() + "/shared", Src());
  ASSERT_THAT(CopyStaticFolder(Src(), Dst()), IsOk());
  EXPECT_EQ(dir_.Read("out/A/static/logo.svg"), "<svg/>");
  // The contents are copied into a real folder; the link isn't recreated.
  EXPECT_FALSE(fs::is_symlink(Dst()));
}

}  // namespace
}  // namespace bundler
