#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace base {

// A SHA-256 digest. What a rebuild carries rests on "same digest, same
// bytes", so the digest is one nobody can make two files collide in, not a
// fast hash that only spreads values well.
using ContentDigest = std::array<uint8_t, 32>;

// Feeds bytes in pieces and gives their digest.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Add(std::string_view bytes);
  // The digest of everything added; the hasher is spent after it.
  ContentDigest Finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

ContentDigest DigestOfBytes(std::string_view bytes);

// The digest of a file's bytes, read to its end. A failure carries the errno
// of the open or read.
Status DigestOfFile(const std::string& path, ContentDigest* digest);

}  // namespace base
