#pragma once

#include <functional>
#include <string_view>

namespace bundler {

// Where a build's messages go. A build shows nothing by itself: every log
// line and every numbered line goes through here, in the order the build
// makes them, and the caller decides where they end up (the program: the log
// on standard error and the numbered lines on standard output; a test: a
// list it can read). Lines come already escaped, without a line feed.
struct Reporter {
  std::function<void(std::string_view line)> log;
  // A per-source line ("1 err: ...", "5 err: ...", "skipped source ...").
  std::function<void(std::string_view line)> print;
};

}  // namespace bundler
