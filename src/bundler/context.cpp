#include "bundler/context.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/path.h"

namespace bundler {

std::string bundleContext::srcDir() const { return base::JoinPath({baseDir, "src"}); }

std::string bundleContext::bundlesDir() const {
  return base::JoinPath({baseDir, "bundles/", config ? config->OutputFolder : std::string()});
}

namespace {

// Lists a folder completely or not at all: a read error part-way fails the
// whole listing, so discovery never works from a partial view.
bool ListFolder(const std::string& dir, std::vector<std::string>& names, std::string& error) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) {
    error = std::strerror(errno);
    return false;
  }
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(handle);
    if (!entry) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int read_errno = errno;
  ::closedir(handle);
  if (read_errno != 0) {
    error = std::strerror(read_errno);
    names.clear();
    return false;
  }
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool bundleContext::entryPoints(std::vector<sourceEntry>& entries, std::string& error) const {
  entries.clear();
  const std::string src = srcDir();
  std::vector<std::string> names;
  if (!ListFolder(src, names, error)) return false;
  for (const std::string& name : names) {
    if (name.front() == '.') continue;
    const std::string folder = base::JoinPath({src, name});
    const std::string config_path = base::JoinPath({folder, "qmconfig.ts"});
    const std::string script_path = base::JoinPath({folder, "main.ts"});
    if (!PathExists(config_path) || !PathExists(script_path)) continue;
    entries.push_back({script_path, base::JoinPath({name, "index"})});
  }
  return true;
}

std::string SourceId(const sourceEntry& entry) {
  size_t slash = entry.outputName.rfind('/');
  return slash == std::string::npos ? std::string() : entry.outputName.substr(0, slash);
}

}  // namespace bundler
