#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/io.h"

namespace base {

std::string PathError(std::string_view operation, std::string_view path, int error_number) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(error_number);
  return text;
}

std::optional<std::string> WriteFile(const std::string& path, std::string_view data,
                                     unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", path, errno);
  if (int error_number = WriteFull(fd, data)) {
    ::close(fd);
    return PathError("write", path, error_number);
  }
  if (::close(fd) != 0) return PathError("close", path, errno);
  return std::nullopt;
}

}  // namespace base
