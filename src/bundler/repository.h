#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bundler/context.h"
#include "bundler/reporter.h"
#include "json/value.h"

namespace bundler {

struct RepositoryVersionInfo {
  std::string toolchain;
  std::string types;
};

struct RepositoryInfo {
  std::string name;
  std::string description;
};

// The root of versioning.json. Fields are written in declaration order.
struct Repository {
  RepositoryVersionInfo built_with;
  RepositoryInfo repository;
  uint64_t build_time = 0;  // whole seconds since the Unix epoch
  std::vector<json::Value> sources;
};

inline constexpr const char* kRepositoryName = "Quillmere Extension Repository";

// The compact, canonical encoding of the index.
std::string EncodeRepository(const Repository& index);

// Writes versioning.json and index.html into the staging folder and reports
// the step's duration. A file that can't be written is reported with the
// system's error; returns false then.
bool WriteRepositoryIndex(const BundleContext& ctx, const Reporter& report,
                          std::vector<json::Value> sources);

}  // namespace bundler
