#include "server/handler.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "base/io.h"
#include "base/log.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/unique_fd.h"
#include "server/mime_types.h"

namespace server {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Reads the file's first bytes, up to `limit`: all of them when the file
// ends before. Read to the limit whatever size the file had when opened,
// since it may have grown since (a build writing it).
base::Status ReadFirstPiece(int fd, size_t limit, std::string* out) {
  out->resize(limit);
  size_t got = 0;
  base::Status read = base::ReadFull(fd, out->data(), limit, &got);
  out->resize(read.ok() ? got : 0);
  return read;
}

// O_NONBLOCK: opening a FIFO must not stall a server thread.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

base::Status CheckRegularFile(const base::UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::Status::Errno(errno);
  if (S_ISDIR(st.st_mode)) return base::Status::Errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return base::Status::Errno(ENOENT);
  return base::OkStatus();
}

// A name with a NUL byte would be cut short by the system call and name a
// different file; no file can have such a name.
bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Whether the kernel's own check (OpenBeneath) could not judge the path:
// it refuses every absolute link and every ".." above the folder, even those
// that come back inside; and an older kernel, or a filter of system calls,
// may not know it.
bool NeedsFullLookup(int error) {
  return error == EXDEV || error == ENOSYS || error == EPERM || error == E2BIG || error == EINVAL;
}

// Opens `relative` below the open folder `folder`, following links only
// while they stay below it, as the kernel sees it: the cheap way, a system
// call or two, and exact for the files a build writes.
base::Status OpenBeneath(const base::UniqueFd& folder, const std::string& relative,
                         base::UniqueFd* fd) {
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH;
  fd->reset(
      static_cast<int>(::syscall(SYS_openat2, folder.get(), relative.c_str(), &how, sizeof how)));
  if (!*fd) return base::Status::Errno(errno);
  return CheckRegularFile(*fd);
}

// The full lookup, for what OpenBeneath can't judge: every link followed,
// and the file served when it comes to a place inside the folder, the
// folder's own links followed too.
base::Status OpenWhereItLeads(const std::string& directory, const std::string& relative,
                              base::UniqueFd* fd) {
  char folder[PATH_MAX];
  if (::realpath(directory.c_str(), folder) == nullptr) return base::Status::Errno(errno);
  char file[PATH_MAX];
  const std::string path = base::JoinPath({directory, relative});
  if (::realpath(path.c_str(), file) == nullptr) return base::Status::Errno(errno);
  const std::string_view root(folder);
  if (root != "/" && file != root && !base::IsBelow(file, root)) {
    return base::Status::Error("a symbolic link on its way leads outside the served folder", EXDEV);
  }
  // By the name judged, which holds no link.
  return OpenRegularFile(file, fd);
}

}  // namespace

std::string RequestedFile(std::string_view request_path) {
  if (request_path == "/") return "index.html";
  std::string rooted = "/";
  rooted.append(request_path);
  const std::string clean = base::CleanPath(rooted);
  return clean == "/" ? "." : clean.substr(1);
}

std::string ResolveFilePath(std::string_view directory, std::string_view request_path) {
  return base::JoinPath({directory, RequestedFile(request_path)});
}

base::Status OpenRegularFile(const std::string& path, base::UniqueFd* fd) {
  if (HasNul(path)) return base::Status::Errno(ENOENT);
  fd->reset(::open(path.c_str(), kOpenFlags));
  if (!*fd) return base::Status::Errno(errno);
  return CheckRegularFile(*fd);
}

base::Status OpenInsideFolder(const std::string& directory, const std::string& relative,
                              base::UniqueFd* fd) {
  if (HasNul(directory) || HasNul(relative)) return base::Status::Errno(ENOENT);
  // Opened anew each time: a build puts a new folder in its place by a
  // rename, and the path may hold links that change. The open folder then
  // holds still for the lookup below it.
  const base::UniqueFd folder(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return base::Status::Errno(errno);
  base::Status opened = OpenBeneath(folder, relative, fd);
  if (opened.ok() || !NeedsFullLookup(opened.error_number())) return opened;
  return OpenWhereItLeads(directory, relative, fd);
}

Answer ReadFailureAnswer(int error) {
  Answer answer;
  answer.content_type = std::string(kPlainText);
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
    case EXDEV:
      answer.status = 404;
      answer.body = "404 page not found\n";
      break;
    case EACCES:
    case EPERM:
      answer.status = 403;
      answer.body = "403 Forbidden\n";
      break;
    default:
      answer.status = 500;
      answer.body = "500 Internal Server Error\n";
      break;
  }
  return answer;
}

Answer HandleRequest(const ServerConfiguration& config, std::string_view method,
                     std::string_view request_path) {
  std::string line = "server: ";
  line += base::EscapeControls(method, /*strict=*/true);
  line += ' ';
  line += base::EscapeControls(request_path, /*strict=*/true);
  base::Log(line);

  const std::string relative = RequestedFile(request_path);
  const std::string file_path = base::JoinPath({config.directory, relative});
  base::UniqueFd fd;
  std::string first;
  base::Status status = OpenInsideFolder(config.directory, relative, &fd);
  if (status.ok()) status = ReadFirstPiece(fd.get(), kFirstPieceSize, &first);
  struct stat st {};
  if (status.ok() && first.size() == kFirstPieceSize && ::fstat(fd.get(), &st) != 0) {
    status = base::Status::Errno(errno);
  }
  if (!status.ok()) {
    Answer failure = ReadFailureAnswer(status.error_number());
    if (failure.status != 404) {
      base::Log("server: cannot read " + base::Quote(file_path) + ": " + status.message());
    } else if (status.error_number() == EXDEV) {
      // Told, for whoever placed the link wonders why it isn't served; the
      // client is answered as for a missing file.
      base::Log("server: not serving " + base::Quote(file_path) + ": " + status.message());
    }
    return failure;
  }
  Answer answer;
  if (auto type = LookupMimeType(FileExtension(file_path))) answer.content_type = *type;
  // A short first piece is the whole file. A full one leaves the rest to be
  // sent from the file, as long as the file is now.
  if (first.size() == kFirstPieceSize && static_cast<uint64_t>(st.st_size) > first.size()) {
    answer.file_size = static_cast<uint64_t>(st.st_size) - first.size();
    answer.file = std::move(fd);
  }
  answer.body = std::move(first);
  return answer;
}

}  // namespace server
