#include "bundler/static_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/file.h"
#include "base/folder.h"
#include "base/io.h"
#include "base/unique_fd.h"

namespace bundler {

namespace {

std::optional<std::string> MakeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return "mkdir " + path + ": " + ec.message();
  return std::nullopt;
}

std::optional<std::string> CopyFile(const std::string& from, const std::string& to) {
  base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return base::PathError("open", from, errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return base::PathError("stat", from, errno);
  base::UniqueFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 | (st.st_mode & 0777)));
  if (out.get() < 0) return base::PathError("open", to, errno);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = base::ReadFull(in.get(), buffer, sizeof buffer);
    if (n < 0) return base::PathError("Copy", to, errno);
    if (int error_number =
            base::WriteFull(out.get(), std::string_view(buffer, static_cast<size_t>(n)))) {
      return base::PathError("Copy", to, error_number);
    }
    if (static_cast<size_t>(n) < sizeof buffer) break;
  }
  if (::close(out.release()) != 0) return base::PathError("close", to, errno);
  return std::nullopt;
}

std::optional<std::string> Walk(const std::string& source, const std::string& destination,
                                const std::string& relative, const struct stat& st) {
  const std::string from = relative == "." ? source : source + "/" + relative;
  const std::string to = relative == "." ? destination : destination + "/" + relative;
  if (S_ISDIR(st.st_mode)) {
    if (auto error = MakeFolder(to)) return error;
    std::vector<std::string> names;
    if (int error_number = base::ListFolderSorted(from, names)) {
      return base::PathError("open", from, error_number);
    }
    for (const std::string& name : names) {
      const std::string child = relative == "." ? name : relative + "/" + name;
      struct stat child_st;
      if (::lstat((source + "/" + child).c_str(), &child_st) != 0) {
        return base::PathError("lstat", source + "/" + child, errno);
      }
      if (auto error = Walk(source, destination, child, child_st)) return error;
    }
    return std::nullopt;
  }
  if (S_ISREG(st.st_mode)) return CopyFile(from, to);
  return "CopyFS " + relative + ": invalid argument";
}

}  // namespace

std::optional<std::string> CopyStaticFolder(const std::string& source,
                                            const std::string& destination) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return base::PathError("stat", source, errno);
  return Walk(source, destination, ".", st);
}

}  // namespace bundler
