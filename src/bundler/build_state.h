#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "bundler/context.h"
#include "bundler/file_probe.h"
#include "bundler/metadata_pass.h"
#include "bundler/rebuild_plan.h"
#include "bundler/script_pass.h"

namespace bundler {

// What one build leaves for the next (a BuildRecord), so that a rebuild
// bundles only the scripts whose files changed. Owned by whoever asks for the
// builds (serve's loop) and handed to each; a build without one is a cold
// build. Any doubt about what a rebuild could reuse makes it a full build
// (see PlanRebuild), which starts the record anew.
class BuildState {
 public:
  // `files` is where stamps, digests and the clock come from; it must
  // outlive the state.
  explicit BuildState(FileProbe& files = DiskProbe());
  ~BuildState();
  BuildState(const BuildState&) = delete;
  BuildState& operator=(const BuildState&) = delete;

  // The next build bundles every script, whatever it finds.
  void Forget();

  // The previous repository's removal, off the builds' path: once a build
  // has published, it moves the previous repository aside and removes it on
  // a thread of its own, which the next retirement (or the state's end)
  // waits for. Whether such a removal may still be running.
  bool Removing() const;
  // Waits for the previous removal, moves the previous repository aside and
  // starts removing it. Fails when the move fails, or with the previous
  // removal's failure.
  base::Status Retire(const BundleContext& ctx, Disk& disk);
  // Waits for the last removal and gives its outcome, for the owner to say
  // before it ends.
  base::Status FinishRemoval();

 private:
  friend class ScriptReuse;
  FileProbe& files_;
  std::unique_ptr<BuildRecord> record_;
  std::thread remover_;
  std::atomic<bool> removing_{false};
  base::Status removal_;
};

// One build's use of a BuildState, step by step along the build. Without a
// state every step does what a cold build does.
class ScriptReuse {
 public:
  // Looks at the project as it stands and decides which scripts can be
  // carried from the previous build. Call before anything is bundled.
  // `buildable` must outlive it.
  ScriptReuse(BuildState* state, const BundleContext& ctx, const std::vector<SourceEntry>& entries,
              const std::vector<SourceEntry>& buildable, const std::string& bundler_identity);
  ~ScriptReuse();
  ScriptReuse(const ScriptReuse&) = delete;
  ScriptReuse& operator=(const ScriptReuse&) = delete;

  // Once the staging folder is ready: carries the scripts from the output
  // folder into it (a hard link, or a copy where no link can be made) and
  // returns the entries still to be bundled.
  std::vector<SourceEntry> CarryIntoStaging(Disk& disk);
  // The table the script pass records the inputs in.
  PathTable* Inputs();
  // Per buildable entry: the metadata its configuration gave in the
  // previous build, when nothing the configuration was made of changed.
  std::vector<std::optional<std::string>> CarriedMetadata() const;
  // Whether the k-th buildable entry's script was carried (after
  // CarryIntoStaging): it is not among the entries bundled now.
  bool Carried(size_t k) const;
  // After the script pass over the entries CarryIntoStaging returned:
  // records what each script was made of.
  void AfterPass(const ScriptPassResult& pass);
  // After the metadata pass, with what each buildable entry's configuration
  // gave (nothing for one that gave nothing): records what each was made
  // of, and the settings every input was read with.
  void AfterMetadata(const std::vector<const ConfigMade*>& configs);
  // Once the new repository is published and the previous one removed:
  // keeps the record in the state.
  void AfterPublish();

 private:
  struct Plan;
  BuildState* state_;
  BundleContext ctx_;
  const std::vector<SourceEntry>& buildable_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace bundler
