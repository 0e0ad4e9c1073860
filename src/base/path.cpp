/*
 * Handles paths as text, split at "/"; only AbsolutePath asks the system anything, namely the
 * working directory. CleanPath is the centre: JoinPath ends in it, and RelativePath cleans both
 * sides before comparing them element by element. DirName, BaseName and IsBelow don't clean, so
 * their answers depend on the spelling they are given.
 */
#include "base/path.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace base {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elements;
  size_t dotdots = 0;  // leading ".." kept in a relative path
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view element = path.substr(i, j - i);
    i = j + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Only elements above the kept ".." ones can be removed. "../a/../.." keeps "..", adds and
      // removes "a", then finds size 1 equal to dotdots 1 and keeps a second "..", giving "../..".
      if (elements.size() > dotdots) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++dotdots;
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(elements[k]);
  }
  // Only a relative path gets here empty, as "a/.." does; a rooted one has at least its "/".
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  bool first = true;
  for (std::string_view piece : pieces) {
    if (!first) joined.push_back('/');
    joined.append(piece);
    first = false;
  }
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The separator is the root itself, so cutting before it would leave an empty text.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // "/" is its own last element; without the size test it would come out empty.
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool IsBelow(std::string_view path, std::string_view folder) {
  // The size test comes first so that the index below stays in range; the separator test keeps
  // "/ab" from counting as below "/a".
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/';
}

namespace {

// Needs the output of CleanPath, which is never empty, so front() is valid. A lone "." gives no
// elements, so it acts as the starting folder.
std::vector<std::string> Elements(const std::string& cleaned) {
  std::vector<std::string> out;
  size_t i = cleaned.front() == '/' ? 1 : 0;
  while (i < cleaned.size()) {
    size_t j = cleaned.find('/', i);
    if (j == std::string::npos) j = cleaned.size();
    std::string element = cleaned.substr(i, j - i);
    if (element != ".") out.push_back(std::move(element));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string RelativePath(std::string_view path, std::string_view base) {
  const std::vector<std::string> to = Elements(CleanPath(path));
  const std::vector<std::string> from = Elements(CleanPath(base));
  size_t common = 0;
  while (common < to.size() && common < from.size() && to[common] == from[common]) ++common;
  std::string out;
  // One ".." for each element of base past the common part: "/a/x/f" relative to "/a/b/c" shares
  // "a", climbs "../.." and then descends to "../../x/f".
  for (size_t k = common; k < from.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = common; k < to.size(); ++k) {
    if (!out.empty()) out.push_back('/');
    out += to[k];
  }
  return out.empty() ? "." : out;
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || IsAbsolutePath(path)) return path;
  char cwd[PATH_MAX];
  // Without a known working directory the path comes back still relative, so callers can't count
  // on an absolute result.
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return JoinPath({cwd, path});
}

}  // namespace base
