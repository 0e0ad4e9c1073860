/*
 * Copies a folder tree by recursion, stopping at the first failure. `CopyStaticFolder` looks at
 * the root and hands it to `Walk`, which makes folders, descends into them and passes regular
 * files to `File`. Failures of the `Disk` go through `Written`, so the caller can tell them from
 * failures to read the source.
 */
#include "bundler/static_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/folder.h"
#include "base/io.h"
#include "base/unique_fd.h"

namespace bundler {

namespace {

struct Copy {
  const std::string& source;
  const std::string& destination;
  Disk& disk;
  bool disk_failed = false;

  // Wrap only results of `disk` calls in this: a source error passed through it would be reported
  // as the disk's.
  base::Status Written(base::Status status) {
    if (!status.ok()) disk_failed = true;
    return status;
  }

  base::Status File(const std::string& from, const std::string& to) {
    base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return base::Status::PathError("open", from, errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return base::Status::PathError("stat", from, errno);
    base::Status read;
    // Two outcomes come back: the returned status is for the writing, `read` for the reading of
    // the source. The mode adds read and write for all to the file's own bits, so 0755 becomes
    // 0777 and 0444 becomes 0666.
    if (base::Status copied = disk.CopyFile(in.get(), to, 0666 | (st.st_mode & 0777), &read);
        !copied.ok()) {
      return Written(copied);
    }
    if (!read.ok()) return base::Status::PathError("Copy", to, read.error_number());
    return base::OkStatus();
  }

  base::Status Walk(const std::string& relative, const struct stat& st) {
    const std::string from = relative == "." ? source : source + "/" + relative;
    const std::string to = relative == "." ? destination : destination + "/" + relative;
    if (S_ISDIR(st.st_mode)) {
      if (base::Status made = disk.MakeFolders(to); !made.ok()) return Written(made);
      std::vector<std::string> names;
      if (base::Status listed = base::ListFolderSorted(from, &names); !listed.ok()) return listed;
      for (const std::string& name : names) {
        const std::string child = relative == "." ? name : relative + "/" + name;
        struct stat child_st;
        // `lstat` does not follow links, so a link is neither a folder nor a regular file in
        // `Walk` and ends in EINVAL.
        if (::lstat((source + "/" + child).c_str(), &child_st) != 0) {
          return base::Status::PathError("lstat", source + "/" + child, errno);
        }
        if (base::Status copied = Walk(child, child_st); !copied.ok()) return copied;
      }
      return base::OkStatus();
    }
    if (S_ISREG(st.st_mode)) return File(from, to);
    return base::Status::Error("CopyFS " + relative + ": invalid argument", EINVAL);
  }
};

}  // namespace

base::Status CopyStaticFolder(const std::string& source, const std::string& destination, Disk& disk,
                              bool* disk_failed) {
  Copy copy{source, destination, disk};
  struct stat st;
  // Unlike the entries below it, the root is followed when it is a link.
  base::Status copied = ::stat(source.c_str(), &st) != 0
                            ? base::Status::PathError("stat", source, errno)
                            : copy.Walk(".", st);
  if (disk_failed) *disk_failed = copy.disk_failed;
  return copied;
}

}  // namespace bundler
