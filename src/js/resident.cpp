/*
 * Takes a process's resident size from the second number of its statm line, which counts pages,
 * and scales it to bytes.
 */
#include "js/resident.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/io.h"
#include "base/unique_fd.h"

namespace js {

std::optional<uint64_t> ResidentBytes(pid_t pid) {
  const std::string path =
      pid == 0 ? "/proc/self/statm" : "/proc/" + std::to_string(pid) + "/statm";
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char text[128];
  size_t got = 0;
  // One byte of the buffer stays free for the terminator that strtoull needs.
  if (!base::ReadFull(fd.get(), text, sizeof text - 1, &got).ok() || got == 0) return std::nullopt;
  text[got] = '\0';
  char* end = nullptr;
  std::strtoull(text, &end, 10);  // total size, then resident pages
  // Parsing resumes where the first number ended.
  const uint64_t pages = std::strtoull(end, nullptr, 10);
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace js
