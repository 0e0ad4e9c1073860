#include "watch/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/io.h"
#include "base/path.h"
#include "base/unique_fd.h"

namespace watch {
namespace {

std::chrono::system_clock::time_point TimeOf(const struct timespec& time) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

EntryInfo InfoOf(const struct stat& st) {
  EntryInfo info;
  info.mtime = TimeOf(st.st_mtim);
  info.ctime = TimeOf(st.st_ctim);
  info.mode = st.st_mode;
  info.is_dir = S_ISDIR(st.st_mode);
  return info;
}

std::string ChildPath(const std::string& folder, const char* name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Errors that mean the path is no longer there as a folder.
bool IsGone(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

// Lists one open folder: records its matching entries and appends the
// subfolders to descend into. Takes ownership of `fd`. Reads the entries with
// getdents64 into a reused buffer: a folder then costs one open, its reads and
// one close, where the directory stream would add a status call and a fcntl
// per folder, and system calls are most of a cycle's cost.
base::Status ListFolder(int fd, const std::string& folder, bool recursive, const NameFilter& filter,
                        std::vector<char>& buffer, Snapshot& out,
                        std::vector<std::string>& subfolders) {
  const base::UniqueFd closer(fd);
  for (;;) {
    const ssize_t size =
        base::RetryOnInterrupt([&] { return ::getdents64(fd, buffer.data(), buffer.size()); });
    if (size == 0) return base::OkStatus();
    if (size < 0) {
      if (errno == ENOENT) return base::OkStatus();  // the folder was removed while read
      return base::Status::PathError("readdir", folder, errno);
    }
    for (ssize_t pos = 0; pos < size;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + pos);
      pos += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      bool tracked = filter.Matches(name);
      // The entry's type from the folder spares a status call for every entry
      // that is not tracked, folders to descend into included; only file
      // systems that leave the type unknown need one.
      unsigned char type = entry->d_type;
      if (!tracked && !(recursive && (type == DT_DIR || type == DT_UNKNOWN))) continue;
      if (!tracked && type == DT_DIR) {
        subfolders.push_back(ChildPath(folder, name));
        continue;
      }
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since the folder was read
        return base::Status::PathError("lstat", ChildPath(folder, name), errno);
      }
      if (tracked) out.insert_or_assign(ChildPath(folder, name), InfoOf(st));
      if (recursive && S_ISDIR(st.st_mode)) subfolders.push_back(ChildPath(folder, name));
    }
  }
}

}  // namespace

bool NameFilter::Matches(std::string_view name) const {
  if (patterns.empty()) return true;
  for (const std::regex& pattern : patterns) {
    if (std::regex_search(name.begin(), name.end(), pattern)) return true;
  }
  return false;
}

bool IsTemporary(const base::Status& status) {
  const int error_number = status.error_number();
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM ||
         error_number == EINTR;
}

// Below the root, whatever vanishes while it is listed is left out, and an
// open folder stays a folder; so only the root itself can fail as gone.
bool IsRootGone(const base::Status& status) { return IsGone(status.error_number()); }

base::Status ListRoot(const std::string& root, bool recursive, const NameFilter& filter,
                      Snapshot* out) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return base::Status::PathError("stat", root, errno);
  if (filter.Matches(base::BaseName(root))) out->insert_or_assign(root, InfoOf(st));
  if (!S_ISDIR(st.st_mode)) return base::OkStatus();

  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Status::PathError("open", root, errno);
  // Folders are opened by path after their parent is closed, so a deep tree
  // never holds more than one descriptor.
  std::vector<char> buffer(32 * 1024);
  std::vector<std::string> pending;
  if (base::Status listed = ListFolder(fd, root, recursive, filter, buffer, *out, pending);
      !listed.ok()) {
    return listed;
  }
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    // O_NOFOLLOW: a folder replaced by a symbolic link since its parent was
    // read is not entered.
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (IsGone(errno) || errno == ELOOP) continue;  // vanished or no longer a folder
      return base::Status::PathError("open", folder, errno);
    }
    if (base::Status listed = ListFolder(fd, folder, recursive, filter, buffer, *out, pending);
        !listed.ok()) {
      return listed;
    }
  }
  return base::OkStatus();
}

base::Status AbsoluteRoot(const std::string& root, std::string* absolute) {
  *absolute = base::CleanPath(base::AbsolutePath(root));
  if (!base::IsAbsolutePath(*absolute)) {
    return base::Status::Error("getcwd: the working directory can't be read");
  }
  return base::OkStatus();
}

}  // namespace watch
