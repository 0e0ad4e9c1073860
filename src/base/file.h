#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Writes the whole file in place: created, or truncated and rewritten, with
// the permission bits (before the process's file-creation mask). Returns the
// error's text on failure, as "<operation> <path>: <reason>".
std::optional<std::string> WriteFile(const std::string& path, std::string_view data,
                                     unsigned mode = 0644);

// Formats a failed system call the way every error text of the program reads.
std::string PathError(std::string_view operation, std::string_view path, int error_number);

}  // namespace base
