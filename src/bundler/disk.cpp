/*
 * Carries out changes to the file system through system calls and std::filesystem, and turns a
 * failure into a base::Status with the operation, the path and the errno. The methods keep no
 * state between calls, so the order of a write, a sync and a rename is the caller's to arrange.
 * RealDisk hands out one shared instance.
 */
#include "bundler/disk.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/file.h"
#include "base/io.h"
#include "base/unique_fd.h"

namespace bundler {

base::Status Disk::WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  return base::WriteFile(path, data, mode);
}

// An OK result alone doesn't mean a complete copy: the caller has to check `read` too. After
// either failure the part already written stays at `to`.
base::Status Disk::CopyFile(int from_fd, const std::string& to, unsigned mode, base::Status* read) {
  *read = base::OkStatus();
  base::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (out.get() < 0) return base::Status::PathError("open", to, errno);
  base::Status written;
  const base::Status copied = base::ReadToEnd(from_fd, [&](std::string_view piece) {
    written = base::WriteFull(out.get(), piece);
    return written;
  });
  // Looked at before `copied`, so that a write that failed inside the callback isn't reported as
  // the source's failure.
  if (!written.ok()) return base::Status::PathError("write", to, written.error_number());
  if (!copied.ok()) {
    *read = copied;
    return base::OkStatus();
  }
  // Closed by hand because some file systems report a failed write only here; release() keeps the
  // destructor from closing the descriptor a second time.
  if (::close(out.release()) != 0) return base::Status::PathError("close", to, errno);
  return base::OkStatus();
}

base::Status Disk::MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return base::Status::PathError("mkdir", path, errno);
  return base::OkStatus();
}

base::Status Disk::MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return base::Status::Error("mkdir " + path + ": " + ec.message(), ec.value());
  return base::OkStatus();
}

base::Status Disk::Link(const std::string& from, const std::string& to) {
  // Unlike Rename, this never replaces an existing `to`: it fails with EEXIST.
  if (::link(from.c_str(), to.c_str()) != 0) return base::Status::PathError("link", to, errno);
  return base::OkStatus();
}

base::Status Disk::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::Status::PathError("rename", from, errno);
  }
  return base::OkStatus();
}

base::Status Disk::Exchange(const std::string& a, const std::string& b) {
  // Both names must exist already. The message names `a` alone, even when `b` is the cause.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return base::Status::PathError("rename", a, errno);
  }
  return base::OkStatus();
}

base::Status Disk::RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return base::Status::PathError("remove", path, errno);
  return base::OkStatus();
}

base::Status Disk::RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return base::Status::Error("remove " + path + ": " + ec.message(), ec.value());
  return base::OkStatus();
}

base::Status Disk::Sync(int folder_fd, const std::string& name) {
  if (::syncfs(folder_fd) != 0) return base::Status::PathError("sync", name, errno);
  if (::fsync(folder_fd) != 0) return base::Status::PathError("sync", name, errno);
  return base::OkStatus();
}

Disk& RealDisk() {
  static Disk disk;
  return disk;
}

}  // namespace bundler
