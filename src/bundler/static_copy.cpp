/*
 * Copies a folder tree by recursion. The entry point examines the root, and the walk then makes
 * each folder before it lists and descends into it, handing regular files to an exclusive copy.
 * The first failed status is passed straight up, with no cleanup.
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

base::Status MakeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return base::Status::Error("mkdir " + path + ": " + ec.message(), ec.value());
  return base::OkStatus();
}

base::Status CopyFile(const std::string& from, const std::string& to) {
  base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return base::Status::PathError("open", from, errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return base::Status::PathError("stat", from, errno);
  // Read and write bits for everyone are added to the source's own bits, and the umask then takes
  // its share: 0755 asks for 0777 and becomes 0755 under a umask of 022, while 0600 asks for 0666
  // and becomes 0644.
  base::UniqueFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 | (st.st_mode & 0777)));
  if (out.get() < 0) return base::Status::PathError("open", to, errno);
  const base::Status copied = base::ReadToEnd(
      in.get(), [&](std::string_view piece) { return base::WriteFull(out.get(), piece); });
  if (!copied.ok()) return base::Status::PathError("Copy", to, copied.error_number());
  // Closed by hand because a late write error may show up only here. release() gives up ownership
  // first, so the descriptor isn't closed twice.
  if (::close(out.release()) != 0) return base::Status::PathError("close", to, errno);
  return base::OkStatus();
}

base::Status Walk(const std::string& source, const std::string& destination,
                  const std::string& relative, const struct stat& st) {
  // "." stands for the root, which keeps "./" out of the paths and messages below it.
  const std::string from = relative == "." ? source : source + "/" + relative;
  const std::string to = relative == "." ? destination : destination + "/" + relative;
  if (S_ISDIR(st.st_mode)) {
    if (base::Status made = MakeFolder(to); !made.ok()) return made;
    std::vector<std::string> names;
    if (base::Status listed = base::ListFolderSorted(from, &names); !listed.ok()) return listed;
    for (const std::string& name : names) {
      const std::string child = relative == "." ? name : relative + "/" + name;
      struct stat child_st;
      // lstat doesn't follow links, so a link is neither folder nor file in the tests above and
      // ends in EINVAL.
      if (::lstat((source + "/" + child).c_str(), &child_st) != 0) {
        return base::Status::PathError("lstat", source + "/" + child, errno);
      }
      if (base::Status copied = Walk(source, destination, child, child_st); !copied.ok()) {
        return copied;
      }
    }
    return base::OkStatus();
  }
  if (S_ISREG(st.st_mode)) return CopyFile(from, to);
  return base::Status::Error("CopyFS " + relative + ": invalid argument", EINVAL);
}

}  // namespace

base::Status CopyStaticFolder(const std::string& source, const std::string& destination) {
  struct stat st;
  // stat, unlike the lstat used for children, lets the root itself be a link to a folder.
  if (::stat(source.c_str(), &st) != 0) return base::Status::PathError("stat", source, errno);
  return Walk(source, destination, ".", st);
}

}  // namespace bundler
