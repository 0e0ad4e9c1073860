/*
 * Replaces a file's contents through one descriptor, reporting which step failed and on which
 * path.
 */
#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/io.h"
#include "base/unique_fd.h"

namespace base {

Status WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return Status::PathError("open", path, errno);
  if (Status written = WriteFull(fd.get(), data); !written.ok()) {
    return Status::PathError("write", path, written.error_number());
  }
  // Closed by hand because a delayed write error may first appear here, where it can still be
  // returned.
  if (::close(fd.release()) != 0) return Status::PathError("close", path, errno);
  return OkStatus();
}

}  // namespace base
