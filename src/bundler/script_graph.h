#pragma once

#include <cstdint>
#include <optional>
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
  std::optional<uint32_t> Find(const std::string& path) const;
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

// Reads the metadata document of one script run over `source_ids` (the
// sources' folder names, whose outputs lie in <out_dir>/<id>/). For each
// source: the outputs written below its folder, and as inputs every file its
// outputs name plus everything those import, followed through the
// document's import graph (a file that went into the bundle without adding a
// byte to it is still one the script depends on). Paths in the document are
// relative to `working_dir`; the stand-ins the bundler makes for modules a
// package's settings disable are no files and are left out. Nothing when the document can't be read
// or names an output outside every source's folder.
std::optional<std::vector<ScriptFiles>> ReadScriptGraph(const std::string& metafile,
                                                        const std::string& working_dir,
                                                        const std::string& out_dir,
                                                        const std::vector<std::string>& source_ids,
                                                        PathTable& table);

}  // namespace bundler
