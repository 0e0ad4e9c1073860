/*
 * Answers a rebuild's questions about files from the real disk and clock. Listings are built by
 * ListFolder from a directory stream, while stamps, digests and the time come from shared helpers.
 * A failed digest, listing or read becomes nullopt without its reason. The one instance behind
 * DiskProbe holds no state.
 */
#include "bundler/file_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/io.h"
#include "base/unique_fd.h"

namespace bundler {

namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// The directory's entries by their kinds, which most file systems give with
// the names; the others are asked one by one.
std::optional<std::vector<FolderEntry>> ListFolder(const std::string& folder) {
  DIR* handle = ::opendir(folder.c_str());
  if (!handle) return std::nullopt;
  // Belongs to `handle` and is closed with it by closedir, so it must not be closed on its own.
  const int dir_fd = ::dirfd(handle);
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared each round because the calls further down may have set it.
    errno = 0;
    const dirent* found = ::readdir(handle);
    if (!found) break;
    FolderEntry entry;
    entry.name = found->d_name;
    if (entry.name == "." || entry.name == "..") continue;
    switch (found->d_type) {
      case DT_REG:
        entry.kind = EntryKind::kFile;
        break;
      case DT_DIR:
        entry.kind = EntryKind::kFolder;
        break;
      case DT_LNK:
        entry.kind = EntryKind::kLink;
        break;
      case DT_UNKNOWN: {
        struct stat st;
        // Not following keeps a link a link. If the call fails, the entry is still listed, as
        // kOther.
        if (::fstatat(dir_fd, found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.kind = KindOfMode(st.st_mode);
        }
        break;
      }
      default:
        break;
    }
    if (entry.kind == EntryKind::kLink) {
      char target[4096];
      // readlinkat writes no terminating zero, so the length has to come from `n`.
      const ssize_t n = ::readlinkat(dir_fd, found->d_name, target, sizeof target);
      // A link that went away meanwhile is listed with no target: the next
      // listing tells it apart from one pointing anywhere.
      if (n > 0) entry.target.assign(target, static_cast<size_t>(n));
    }
    entries.push_back(std::move(entry));
  }
  // Saved first, since closedir may change errno.
  const int read_errno = errno;
  ::closedir(handle);
  // A listing that broke off midway is dropped whole, so that names not reached aren't taken for
  // removed files.
  if (read_errno != 0) return std::nullopt;
  // readdir promises no order; sorting lets two listings of an unchanged folder compare equal.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

class Disk : public FileProbe {
 public:
  FileStamp Stamp(const std::string& path, bool follow) override { return StampOf(path, follow); }
  std::optional<base::ContentDigest> Digest(const std::string& path) override {
    base::ContentDigest digest;
    if (!base::DigestOfFile(path, &digest).ok()) return std::nullopt;
    return digest;
  }
  std::optional<std::vector<FolderEntry>> List(const std::string& folder) override {
    return ListFolder(folder);
  }
  std::optional<std::string> Read(const std::string& path) override {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string bytes;
    const base::Status read = base::ReadToEnd(fd.get(), [&](std::string_view piece) {
      bytes.append(piece);
      return base::OkStatus();
    });
    // Bytes gathered before a failed read are dropped, not returned as a short file.
    if (!read.ok()) return std::nullopt;
    return bytes;
  }
  int64_t NowNs() override { return WallClockNs(); }
};

}  // namespace

FileProbe& DiskProbe() {
  static Disk disk;
  return disk;
}

}  // namespace bundler
