#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

// Lexical cleaning by the host's rules: repeated separators collapse, "."
// elements go, ".." removes the element before it (and is dropped directly
// below the root), a trailing separator goes, and an empty result is ".".
// Nothing is looked up on disk.
std::string CleanPath(std::string_view path);

// Joins the pieces with "/" by plain concatenation, then cleans the result
// once. An empty first piece therefore gives a root-relative path.
std::string JoinPath(std::initializer_list<std::string_view> pieces);

// Everything before the last separator ("." when there is none).
std::string DirName(std::string_view path);

// The last element of the path, after trailing separators are removed.
std::string BaseName(std::string_view path);

bool IsAbsolutePath(std::string_view path);

// Whether `path` lies below `folder` (not the folder itself), compared as
// text: both are taken as they stand, so clean them first where needed.
bool IsBelow(std::string_view path, std::string_view folder);

// `path` relative to `base`, lexically: both are cleaned first and must be
// both absolute or both relative ("../x" where path lies beside base).
std::string RelativePath(std::string_view path, std::string_view base);

// An absolute path as it stands; a relative one joined to the working
// directory and cleaned. An empty path stays empty.
std::string AbsolutePath(const std::string& path);

}  // namespace base
