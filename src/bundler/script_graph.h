#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace bundler {

// Absolute paths, each stored once and named by its number: a build of
// thousands of sources shares most of its inputs (the packages, the shim
// module), so each script keeps numbers rather than copies of the paths.
class PathTable {
 public:
  uint32_t Intern(const std::string& path);
  const std::string& Path(uint32_t id) const { return paths_[id]; }
  size_t size() const { return paths_.size(); }

 private:
  std::vector<std::string> paths_;
  std::unordered_map<std::string, uint32_t> ids_;
};

// What one source's script was made of, as the bundler's metadata document
// tells it.
struct ScriptFiles {
  std::vector<std::string> outputs;  // absolute paths of the files written for it
  std::vector<uint32_t> inputs;      // every file its bundle read, in a PathTable
};

}  // namespace bundler
