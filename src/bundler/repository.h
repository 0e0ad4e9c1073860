#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bundler/context.h"
#include "bundler/disk.h"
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

struct IndexWritten {
  base::Status failure;  // the first file that could not be written
  // The step's log line with its duration, for the caller to log once the
  // repository is in place: it is the build's last, and a reader who sees
  // it finds the new repository served.
  std::string line;
};

// Writes versioning.json and index.html into the staging folder. A file that
// can't be written is reported with the system's error.
IndexWritten WriteRepositoryIndex(const BundleContext& ctx, const Reporter& report, Disk& disk,
                                  std::vector<json::Value> sources);

}  // namespace bundler
