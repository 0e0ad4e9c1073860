/*
 * Ends the process through _exit, which skips destructors and exit handlers and flushes no stdio
 * buffers, hence the explicit flushes. Fatal leaves with status 1, Panic with 2.
 */
#include "base/exit.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/log.h"

namespace base {

void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void Fatal(std::string_view message) {
  Log(message);
  Exit(1);
}

void Panic(std::string_view message) {
  std::fflush(stdout);
  std::string text = "panic: ";
  text.append(message);
  text.append("\n\nthis is an internal error of quillmere-cli; please report it\n");
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  Exit(2);
}

}  // namespace base
