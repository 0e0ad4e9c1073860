/*
 * Checks the digest functions against published SHA-256 values and checks that a file's digest
 * equals that of its bytes. The file test works in a fresh temporary folder, which it removes at
 * the end.
 */
#include "base/digest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/file.h"

namespace base {
namespace {

std::string Hex(const ContentDigest& digest) {
  std::string hex;
  // Two hex digits and the terminating zero that snprintf writes.
  char byte[3];
  for (uint8_t b : digest) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    hex += byte;
  }
  return hex;
}

// The standard's own examples: the digest is SHA-256 and nothing weaker, so
// no two files a rebuild compares can be made to share one.
TEST(Digest, IsSha256) {
  EXPECT_EQ(Hex(DigestOfBytes("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(DigestOfBytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million letters added in 1000 pieces must give the digest of the whole, so piece boundaries
  // leave no trace.
  Hasher pieces;
  const std::string thousand(1000, 'a');
  for (int i = 0; i < 1000; ++i) pieces.Add(thousand);
  EXPECT_EQ(Hex(pieces.Finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Digest, OfAFileIsOfItsBytes) {
  char dir[] = "/tmp/qm-digest-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/f";
  const std::string bytes(200'000, 'x');
  ASSERT_TRUE(WriteFile(path, bytes).ok());
  ContentDigest digest{};
  ASSERT_TRUE(DigestOfFile(path, &digest).ok());
  EXPECT_EQ(digest, DigestOfBytes(bytes));
  // The folder exists but the file does not, so the errno must be that of the failed open.
  const Status missing = DigestOfFile(std::string(dir) + "/none", &digest);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_number(), ENOENT);
  ::unlink(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace base
