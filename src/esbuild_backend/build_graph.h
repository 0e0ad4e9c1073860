#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bundler/script_graph.h"

namespace esbuild_backend {

// Reads the metadata document of one script run over `source_ids` (the
// sources' folder names, whose outputs lie in <out_dir>/<id>/). For each
// source: the outputs written below its folder, and as inputs every file its
// outputs name plus everything those import, followed through the
// document's import graph (a file that went into the bundle without adding a
// byte to it is still one the script depends on). Paths in the document are
// relative to `working_dir`; the stand-ins the bundler makes for modules a
// package's settings disable are no files and are left out. Nothing when the document can't be read
// or names an output outside every source's folder.
std::optional<std::vector<bundler::ScriptFiles>> ReadScriptGraph(
    const std::string& metafile, const std::string& working_dir, const std::string& out_dir,
    const std::vector<std::string>& source_ids, bundler::PathTable& table);

}  // namespace esbuild_backend
