/*
 * Builds failures from errno values, taking the reason from strerror and keeping the number beside
 * the text.
 */
#include "base/status.h"

#include <cstring>
#include <ostream>

namespace base {

// PathError("open", "a.txt", ENOENT) reads "open a.txt: No such file or directory" where strerror
// answers in English. The result is a failure even for error number 0.
Status Status::PathError(std::string_view operation, std::string_view path, int error_number) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(error_number);
  return Error(std::move(text), error_number);
}

Status Status::Errno(int error_number) { return Error(std::strerror(error_number), error_number); }

void PrintTo(const Status& status, std::ostream* os) {
  if (status.ok()) {
    *os << "OK";
  } else {
    *os << "Error(\"" << status.message() << "\", errno " << status.error_number() << ")";
  }
}

}  // namespace base
