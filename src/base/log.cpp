/*
 * Builds a log line in memory, prefix first and then the cut message, and writes it to standard
 * error under one process-wide mutex.
 */
#include "base/log.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "base/io.h"

namespace base {

namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::string CutLine(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t keep = max;
  // Back to the start of the character the cut falls in.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  // With max 4, "abc" followed by the bytes C3 A9 starts at keep 4, steps back to 3 because byte 4
  // is a continuation byte, and gives "abc ... (2 more bytes)".
  return std::string(text.substr(0, keep)) + " ... (" + std::to_string(text.size() - keep) +
         " more bytes)";
}

std::string LogPrefix(long long unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  localtime_r(&t, &local);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

void Log(std::string_view message) {
  std::string line = LogPrefix(static_cast<long long>(::time(nullptr)));
  // Goes before the cut, so that it neither doubles the line feed added below nor counts toward
  // the limit.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  line.append(CutLine(message));
  line.push_back('\n');
  // WriteFull may need several writes; the lock keeps other threads' lines from landing between
  // them.
  std::lock_guard<std::mutex> lock(LogMutex());
  // Nowhere is left to report a failing standard error.
  WriteFull(STDERR_FILENO, line).IgnoreError();
}

}  // namespace base
