#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/status.h"
#include "bundler/context.h"
#include "bundler/disk.h"
#include "bundler/file_probe.h"
#include "bundler/rebuild_plan.h"
#include "bundler/record_maker.h"
#include "bundler/script_graph.h"
#include "bundler/source_build.h"

namespace bundler {

struct ReusePlan;
struct RecordDraft;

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

  // Why the next build has no record to carry from (empty when it has one,
  // or before the first build): the last build gave its record up, or ended
  // before publishing, or Forget was called. The next build is then a full
  // one, whose ReusePlan::full says so.
  const std::string& WhyNoRecord() const { return why_no_record_; }

 private:
  friend ReusePlan PlanReuse(BuildState* state, const BundleContext& ctx,
                             std::vector<SourceBuild>& sources,
                             const std::string& bundler_identity);
  friend RecordDraft RecordScripts(ReusePlan plan, const BundleContext& ctx,
                                   const std::vector<SourceBuild>& sources, bool graph_complete);
  friend void KeepRecord(RecordDraft draft, const BundleContext& ctx);
  FileProbe& files_;
  std::unique_ptr<BuildRecord> record_;
  std::string why_no_record_;
  std::thread remover_;
  std::atomic<bool> removing_{false};
  base::Status removal_;
  // When the last removals ran, on the wall clock; the removal's thread
  // ends the last one.
  static constexpr size_t kRemovalsKept = 4;
  std::mutex removals_mutex_;
  std::vector<std::pair<int64_t, int64_t>> removals_;
};

// One build's use of a BuildState, in five steps whose inputs and outputs
// give their order: PlanReuse before anything is bundled, CarryScripts once
// the staging folder is ready, RecordScripts after the script pass (it takes
// the plan), RecordConfigs after the metadata pass, KeepRecord once the new
// repository is published. Without a state every step does what a cold
// build does: nothing.

// What a rebuild saw before the bundler ran and the previous build's record
// it carries from.
struct ReusePlan {
  BuildState* state = nullptr;
  std::unique_ptr<Snapshot> snapshot;
  // The previous build's record, taken out of the state (a build that ends
  // half-way leaves none, and the next one is a full one); none for a full
  // build.
  std::unique_ptr<BuildRecord> previous;
  std::vector<std::string> entry_ids;
  // The table the script pass records the inputs in: the records carried
  // along keep their numbers.
  PathTable paths;
  // Folders the plan listed again, before the bundler ran.
  std::vector<std::pair<uint32_t, FolderRecord>> listed;
  // For a full build (with a state): why, as PlanRebuild tells it, or as
  // BuildState::WhyNoRecord when there was no record.
  std::string full;

  // Where the script pass records what each script is read from; nothing
  // for a cold build.
  PathTable* Inputs() { return state ? &paths : nullptr; }
};

// Looks at the project as it stands and decides which buildable sources'
// scripts (plan_carries_script) and configurations' metadata
// (carried_metadata) can be carried from the previous build.
ReusePlan PlanReuse(BuildState* state, const BundleContext& ctx, std::vector<SourceBuild>& sources,
                    const std::string& bundler_identity);

// Carries the scripts the plan carries from the output folder into the
// staging folder (a hard link, or a copy where no link can be made) and sets
// script_carried for each one carried whole; the others are bundled.
void CarryScripts(const ReusePlan& plan, const BundleContext& ctx, Disk& disk,
                  std::vector<SourceBuild>& sources);

// The record the next build needs, made along this one.
struct RecordDraft {
  BuildState* state = nullptr;
  std::unique_ptr<Snapshot> snapshot;
  std::unique_ptr<BuildRecord> previous;
  std::unique_ptr<BuildRecord> next;  // none when given up (or for a cold build)
  std::unique_ptr<RecordMaker> maker;
  std::string given_up;  // why there is no record, when there is none
};

// After the script pass (`graph_complete` as it said): records what each
// script was made of. A pass that could not tell what every script it wrote
// was made of, or a script read from the build's own output, gives the
// record up: the next build is a full one.
RecordDraft RecordScripts(ReusePlan plan, const BundleContext& ctx,
                          const std::vector<SourceBuild>& sources, bool graph_complete);

// After the metadata pass: records what each configuration was made of, and
// the settings every input was read with (a settings file that changed too
// lately to be vouched for gives the record up).
void RecordConfigs(RecordDraft& draft, const BundleContext& ctx,
                   const std::vector<SourceBuild>& sources);

// Once the new repository is published and the previous one moved aside:
// keeps the record in the state, or why there is none.
void KeepRecord(RecordDraft draft, const BundleContext& ctx);

}  // namespace bundler
