#include "base/path.h"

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
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace base
