/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, for bytes in memory or for a whole
 * file. Both helpers feed a Hasher and finish it once. A crypto failure aborts the process,
 * whereas a file that cannot be opened or read comes back as a Status.
 */
#include "base/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>

#include "base/io.h"
#include "base/unique_fd.h"

namespace base {

struct Hasher::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Hasher::Hasher() : context_(std::make_unique<Context>()) {
  // Failing here means the crypto library itself is unusable (out of memory
  // at start): nothing sound can go on without a digest.
  if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) std::abort();
}

// Defined here, where Context is complete, because unique_ptr cannot delete an incomplete type.
Hasher::~Hasher() = default;

void Hasher::Add(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) std::abort();
}

ContentDigest Hasher::Finish() {
  ContentDigest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1 || length != digest.size()) {
    std::abort();
  }
  return digest;
}

ContentDigest DigestOfBytes(std::string_view bytes) {
  Hasher hasher;
  hasher.Add(bytes);
  return hasher.Finish();
}

Status DigestOfFile(const std::string& path, ContentDigest* digest) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Status::PathError("open", path, errno);
  Hasher hasher;
  // Hashing piece by piece avoids holding the whole file in memory.
  Status read = ReadToEnd(fd.get(), [&](std::string_view piece) {
    hasher.Add(piece);
    return OkStatus();
  });
  // On failure `*digest` keeps its old value, so callers must check the status first.
  if (!read.ok()) return read;
  *digest = hasher.Finish();
  return OkStatus();
}

}  // namespace base
