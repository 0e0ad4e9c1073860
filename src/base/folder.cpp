/*
 * Reads a folder through one directory handle, then sorts what it gathered.
 */
#include "base/folder.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

namespace base {

Status ListFolderSorted(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return Status::PathError("open", dir, errno);
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // only a zero set before each call tells them apart.
    errno = 0;
    dirent* entry = ::readdir(handle);
    if (!entry) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  // Kept before closedir, which may change errno.
  const int read_errno = errno;
  ::closedir(handle);
  if (read_errno != 0) {
    names->clear();
    return Status::PathError("open", dir, read_errno);
  }
  // std::string compares as unsigned bytes, so "Zeta" < "alpha" and "a10" < "a9".
  std::sort(names->begin(), names->end());
  return OkStatus();
}

}  // namespace base
