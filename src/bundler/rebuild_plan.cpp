#include "bundler/rebuild_plan.h"

#include <sys/stat.h>

#include <unordered_set>

#include "base/path.h"

namespace bundler {

namespace {

RebuildPlan Full(std::string reason) { return RebuildPlan{std::move(reason), {}, {}}; }

}  // namespace

RebuildPlan PlanRebuild(const BuildRecord* previous, const Snapshot& now, const BuildShape& shape,
                        FileProbe& files) {
  if (!previous) return Full("no previous build to carry from");
  if (previous->scripts.size() != shape.buildable) return Full("the buildable sources changed");
  if (previous->out_dir != shape.out_dir) return Full("another output folder");
  if (previous->entry_ids != shape.entry_ids) return Full("the sources changed");
  if (!now.complete) return Full("the project could not be listed");
  if (now.bundler != previous->bundler) return Full("another bundler");
  if (now.top != previous->top) return Full("a file at the top of the project changed");
  if (now.tree.size() != previous->tree.size())
    return Full("a file was added to or removed from src");
  // Files added, removed or changed below src: an added or removed one may
  // change how imports resolve; a changed one that no script read matters
  // only if the bundler reads it for its settings (a JSON file).
  for (auto old = previous->tree.cbegin(), it = now.tree.cbegin(); old != previous->tree.cend();
       ++old, ++it) {
    if (old->first != it->first || S_ISDIR(old->second.mode) != S_ISDIR(it->second.mode)) {
      return Full("a file was added to or removed from src");
    }
    if (old->second == it->second) continue;
    if (previous->paths.Find(base::JoinPath({shape.src_dir, it->first}))) continue;
    if (it->first.ends_with(".json")) return Full("a settings file below src changed");
  }
  for (const auto& [path, stamp] : previous->settings) {
    if (files.Stamp(path) != stamp) return Full("a settings file changed");
  }
  // The inputs themselves, by their stamps where they tell, else by content.
  // A changed file outside src (a package, a file elsewhere) makes it a full
  // build: the packages' own settings are not all followed here.
  RebuildPlan plan;
  std::unordered_set<uint32_t> changed;
  const int64_t now_ns = files.NowNs();
  for (const auto& [id, record] : previous->inputs) {
    const std::string& path = previous->paths.Path(id);
    const FileStamp stamp = files.Stamp(path);
    if (record.known && stamp == record.stamp) continue;
    if (record.known && stamp.exists) {
      const std::optional<uint64_t> digest = files.Digest(path);
      if (digest && *digest == record.digest) {
        // Only rewritten as it was: the new stamp stands for the same bytes
        // once it has settled.
        if (Settled(stamp, now_ns)) plan.restamped.emplace_back(id, stamp);
        continue;
      }
    }
    if (!base::IsBelow(path, shape.src_dir)) return Full("a file outside src changed");
    changed.insert(id);
  }
  plan.carry.assign(previous->scripts.size(), false);
  bool any = false;
  for (size_t i = 0; i < plan.carry.size(); ++i) {
    const SourceScript& script = previous->scripts[i];
    bool reusable = true;
    for (uint32_t id : script.inputs) {
      if (changed.count(id)) {
        reusable = false;
        break;
      }
    }
    // What the previous build wrote must still be there as it was written.
    for (size_t k = 0; reusable && k < script.outputs.size(); ++k) {
      reusable = files.Stamp(base::JoinPath({shape.out_dir, script.outputs[k]}), false) ==
                 script.output_stamps[k];
    }
    plan.carry[i] = reusable;
    any = any || reusable;
  }
  if (!any) return Full("no script can be carried");
  return plan;
}

}  // namespace bundler
