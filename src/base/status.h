#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// What a function that can fail returns: ok, or a failure with the text the
// user is shown ("<operation> <path>: <reason>" for a system call) and, when
// a system call failed, its errno, for callers that tell "gone" from
// "forbidden". Values come back through pointer out-parameters. The type is
// [[nodiscard]], so a caller that drops a failure gets a compiler warning:
// a build that failed quietly and ended with status 0 is the fault this
// guards against.
class [[nodiscard]] Status {
 public:
  Status() = default;  // ok

  static Status Error(std::string message, int error_number = 0) {
    Status status;
    status.failed_ = true;
    status.message_ = std::move(message);
    status.error_number_ = error_number;
    return status;
  }
  // A failed system call on a path, as every error text of the program reads.
  static Status PathError(std::string_view operation, std::string_view path, int error_number);
  // A failed system call with nothing to name: the message is its reason.
  static Status Errno(int error_number);

  bool ok() const { return !failed_; }
  // Empty when ok.
  const std::string& message() const { return message_; }
  // The errno of the system call that failed; 0 when none did.
  int error_number() const { return error_number_; }

  // For a caller that has reported or deliberately ignores a failure.
  void IgnoreError() const {}

 private:
  bool failed_ = false;
  std::string message_;
  int error_number_ = 0;
};

inline Status OkStatus() { return Status(); }

// How a test shows a status.
void PrintTo(const Status& status, std::ostream* os);

}  // namespace base
