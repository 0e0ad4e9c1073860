#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "bundler/context.h"
#include "bundler/script_graph.h"

namespace bundler {

// What one source's configuration gave, for the next build to carry.
struct ConfigMade {
  bool carried = false;                 // taken from the previous build
  std::optional<std::string> metadata;  // the text its evaluation gave, when it gave metadata
  // The files it was made from (absolute paths), when asked for and known.
  std::optional<std::vector<std::string>> inputs;
};

// What one build does with one source. Discovery makes one per source, in
// source order, and each stage fills in its own part; a stage reads only the
// parts of the stages before it.
struct SourceBuild {
  // Discovery.
  SourceEntry entry;
  std::string id;           // SourceId(entry)
  base::Status name_check;  // failed: the name is refused, and neither pass builds it

  // The rebuild plan (a build with a BuildState): what the previous build
  // made that this one can carry as it is.
  bool plan_carries_script = false;
  std::optional<std::string> carried_metadata;  // the metadata text its configuration gave
  // Why the script and the metadata are made again, when the plan carries
  // them not: what changed, or why the build is a full one.
  std::string why_script;
  std::string why_metadata;

  // The carry into the staging folder and the script pass.
  bool script_carried = false;  // linked or copied from the output folder
  bool script_built = false;    // bundled now
  // For a script built now, when the pass was asked to record inputs and
  // could: what was written for it and what it was read from.
  std::optional<ScriptFiles> script_files;

  // The metadata pass.
  ConfigMade config;
  // Why no metadata was published for it, as the log first showed it (its
  // refused name's reason, its configuration run's first place, its
  // evaluation's failure); empty when it was published or only its missing
  // script kept it out.
  std::string config_failure;
  bool static_whole = true;  // false: its static folder was copied only in part
  bool published = false;    // its metadata is in the source list

  bool Buildable() const { return name_check.ok(); }
  bool ScriptWritten() const { return script_carried || script_built; }
};

// One record per entry, with its name checked (see CheckSourceNames).
std::vector<SourceBuild> DiscoverSources(const std::vector<SourceEntry>& entries);

// The records of the sources whose names can be built, in source order: the
// sources a BuildRecord has one script and one configuration for each.
std::vector<SourceBuild*> BuildableSources(std::vector<SourceBuild>& sources);

}  // namespace bundler
