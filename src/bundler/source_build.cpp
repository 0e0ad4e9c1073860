/*
 * Creates the per-source records that later build stages fill in, and selects those whose names
 * passed the check.
 */
#include "bundler/source_build.h"

#include "bundler/source_names.h"

namespace bundler {

std::vector<SourceBuild> DiscoverSources(const std::vector<SourceEntry>& entries) {
  std::vector<SourceBuild> sources(entries.size());
  std::vector<std::string> ids;
  for (size_t i = 0; i < entries.size(); ++i) {
    sources[i].entry = entries[i];
    sources[i].id = SourceId(entries[i]);
    ids.push_back(sources[i].id);
  }
  // Ids are compared with one another, so all must be collected first; results match entries by
  // index.
  std::vector<base::Status> checks = CheckSourceNames(ids);
  for (size_t i = 0; i < entries.size(); ++i) sources[i].name_check = std::move(checks[i]);
  return sources;
}

std::vector<SourceBuild*> BuildableSources(std::vector<SourceBuild>& sources) {
  // These point into `sources`, which must not be resized while they are used.
  std::vector<SourceBuild*> buildable;
  for (SourceBuild& source : sources) {
    if (source.Buildable()) buildable.push_back(&source);
  }
  return buildable;
}

}  // namespace bundler
