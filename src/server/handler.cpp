#include "server/handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/log.h"
#include "base/path.h"
#include "base/quote.h"
#include "server/log_text.h"
#include "server/mime_types.h"

namespace server {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until `want` bytes or the end of the file; returns the count or -1.
ssize_t ReadFull(int fd, char* out, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, out + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

std::string ResolveFilePath(std::string_view directory, std::string_view request_path) {
  if (request_path == "/") return base::JoinPath({directory, "index.html"});
  std::string rooted = "/";
  rooted.append(request_path);
  return base::JoinPath({directory, base::CleanPath(rooted)});
}

FileRead ReadWholeFile(const std::string& path) {
  FileRead result;
  // A name with a NUL byte would be cut short by the system call and open a
  // different file; no file can have such a name.
  if (path.find('\0') != std::string::npos) {
    result.error = ENOENT;
    return result;
  }
  // O_NONBLOCK: opening a FIFO must not stall a server thread.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    result.error = errno;
    return result;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    result.error = errno;
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    result.error = EISDIR;
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = ENOENT;
    return result;
  }
  result.data.resize(static_cast<size_t>(st.st_size));
  ssize_t got = ReadFull(fd.get(), result.data.data(), result.data.size());
  if (got < 0) {
    result.error = errno;
    result.data.clear();
    return result;
  }
  result.data.resize(static_cast<size_t>(got));
  // The file may have grown since fstat (a build writing it): read on to the end.
  char more[16384];
  for (;;) {
    ssize_t n = ReadFull(fd.get(), more, sizeof more);
    if (n < 0) {
      result.error = errno;
      result.data.clear();
      return result;
    }
    result.data.append(more, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof more) break;
  }
  result.ok = true;
  return result;
}

Answer ReadFailureAnswer(int error) {
  Answer answer;
  answer.content_type = std::string(kPlainText);
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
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
  line += EscapeLogText(method);
  line += ' ';
  line += EscapeLogText(request_path);
  base::Log(line);

  const std::string file_path = ResolveFilePath(config.Directory, request_path);
  FileRead read = ReadWholeFile(file_path);
  if (!read.ok) {
    Answer failure = ReadFailureAnswer(read.error);
    if (failure.status != 404) {
      base::Log("server: cannot read " + base::Quote(file_path) + ": " +
                std::error_code(read.error, std::generic_category()).message());
    }
    return failure;
  }
  Answer answer;
  if (auto type = LookupMimeType(FileExtension(file_path))) answer.content_type = *type;
  answer.body = std::move(read.data);
  return answer;
}

}  // namespace server
