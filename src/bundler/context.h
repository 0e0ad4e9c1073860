#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace bundler {

// The options of one build.
struct BundlerConfiguration {
  std::string output_folder;  // below <base>/bundles, as typed; empty means bundles itself
};

// One discovered source.
struct SourceEntry {
  std::string script_path;  // cleaned path of src/<Source>/main.ts
  std::string output_name;  // "<Source>/index", cleaned
};

// What every stage of one build works from. Small, passed by value; the
// folders are derived on demand so every stage sees the same text.
struct BundleContext {
  std::string base_dir;  // as typed, neither cleaned nor made absolute
  const BundlerConfiguration* config = nullptr;

  std::string SrcDir() const;
  // The output folder: what is published, served and carried from.
  std::string BundlesDir() const;
  // Where a build writes the repository it makes: beside the output folder,
  // hidden, on the same file system, so that the whole folder can take the
  // output folder's place in one step ("<parent>/.<name>.build").
  std::string StagingDir() const;
  // The folder the bundler works from and names its errors' files relative
  // to: the base directory, or this process's working folder for an empty
  // one (the bundler would otherwise use its own).
  std::string WorkingDir() const;
  // Lists SrcDir in byte order and keeps the folders holding both qmconfig.ts
  // and main.ts. Fails, with the system's bare reason as the message, when
  // SrcDir can't be listed completely.
  base::Status EntryPoints(std::vector<SourceEntry>* entries) const;
};

// The source identifier: the folder part of an output_name ("Alpha/index" -> "Alpha").
std::string SourceId(const SourceEntry& entry);

}  // namespace bundler
