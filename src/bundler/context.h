#pragma once

#include <string>
#include <vector>

namespace bundler {

// The options of one build.
struct BundlerConfiguration {
  std::string OutputFolder;  // below <base>/bundles, as typed; empty means bundles itself
};

// One discovered source.
struct sourceEntry {
  std::string scriptPath;  // cleaned path of src/<Source>/main.ts
  std::string outputName;  // "<Source>/index", cleaned
};

// What every stage of one build works from. Small, passed by value; the
// folders are derived on demand so every stage sees the same text.
struct bundleContext {
  std::string baseDir;  // as typed, neither cleaned nor made absolute
  const BundlerConfiguration* config = nullptr;

  std::string srcDir() const;
  std::string bundlesDir() const;
  // Lists srcDir in byte order and keeps the folders holding both qmconfig.ts
  // and main.ts. Returns false with the system's error text when srcDir can't
  // be listed completely.
  bool entryPoints(std::vector<sourceEntry>& entries, std::string& error) const;
};

// The source identifier: the folder part of an outputName ("Alpha/index" -> "Alpha").
std::string SourceId(const sourceEntry& entry);

}  // namespace bundler
