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

// From the metadata document of a run that left `left_out` (absolute paths)
// out as external files: per source, whether its outputs import one of
// them, directly or through what they import. esbuild writes an external
// import's path relative to the output folder. Nothing when the document
// can't be read.
std::optional<std::vector<bool>> ReadLeftOutImports(const std::string& metafile,
                                                    const std::string& working_dir,
                                                    const std::string& out_dir,
                                                    const std::vector<std::string>& source_ids,
                                                    const std::vector<std::string>& left_out);

}  // namespace esbuild_backend
