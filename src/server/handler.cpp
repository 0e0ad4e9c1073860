#include "server/handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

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

}  // namespace

std::string ResolveFilePath(std::string_view directory, std::string_view request_path) {
  if (request_path == "/") return base::JoinPath({directory, "index.html"});
  std::string rooted = "/";
  rooted.append(request_path);
  return base::JoinPath({directory, base::CleanPath(rooted)});
}

base::Status OpenRegularFile(const std::string& path, base::UniqueFd* fd) {
  // A name with a NUL byte would be cut short by the system call and open a
  // different file; no file can have such a name.
  if (path.find('\0') != std::string::npos) return base::Status::Errno(ENOENT);
  // O_NONBLOCK: opening a FIFO must not stall a server thread.
  fd->reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!*fd) return base::Status::Errno(errno);
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return base::Status::Errno(errno);
  if (S_ISDIR(st.st_mode)) return base::Status::Errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return base::Status::Errno(ENOENT);
  return base::OkStatus();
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
  line += base::EscapeControls(method, /*strict=*/true);
  line += ' ';
  line += base::EscapeControls(request_path, /*strict=*/true);
  base::Log(line);

  const std::string file_path = ResolveFilePath(config.directory, request_path);
  base::UniqueFd fd;
  std::string first;
  base::Status status = OpenRegularFile(file_path, &fd);
  if (status.ok()) status = ReadFirstPiece(fd.get(), kFirstPieceSize, &first);
  struct stat st {};
  if (status.ok() && first.size() == kFirstPieceSize && ::fstat(fd.get(), &st) != 0) {
    status = base::Status::Errno(errno);
  }
  if (!status.ok()) {
    Answer failure = ReadFailureAnswer(status.error_number());
    if (failure.status != 404) {
      base::Log("server: cannot read " + base::Quote(file_path) + ": " + status.message());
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
