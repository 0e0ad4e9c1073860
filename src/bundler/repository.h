#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bundler/context.h"
#include "json/value.h"

namespace bundler {

struct repositoryVersionInfo {
  std::string Toolchain;
  std::string Types;
};

struct repositoryInfo {
  std::string Name;
  std::string Description;
};

// The root of versioning.json. Fields are written in declaration order.
struct repository {
  repositoryVersionInfo BuiltWith;
  repositoryInfo Repository;
  uint64_t BuildTime = 0;  // whole seconds since the Unix epoch
  std::vector<json::Value> Sources;
};

inline constexpr const char* kRepositoryName = "Quillmere Extension Repository";

// The compact, canonical encoding of the index.
std::string EncodeRepository(const repository& index);

// Writes versioning.json and index.html into the output folder and logs the
// step's duration. A file that can't be written is logged with the system's
// error; returns false then.
bool WriteRepositoryIndex(const bundleContext& ctx, std::vector<json::Value> sources);

}  // namespace bundler
