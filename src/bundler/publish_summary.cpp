/*
 * Picks one short reason for each source missing from the published repository and joins them into
 * a single closing line. A source whose script was not written gets its reason from the script
 * pass's shared error list, matched by folder.
 */
#include "bundler/publish_summary.h"

#include "base/log.h"
#include "base/path.h"
#include "base/quote.h"

namespace bundler {

std::string FailurePlace(const std::vector<BundlerError>& errors, const std::string& working_dir,
                         const std::vector<SourceEntry>& entries, size_t which) {
  const auto folder_of = [&](size_t i) { return base::DirName(entries[i].script_path); };
  // Reads `error.location` unchecked, so errors without a place must be skipped before this is
  // called.
  const auto in_folder = [&](const BundlerError& error, size_t i) {
    return base::IsBelow(base::JoinPath({working_dir, error.location->file}), folder_of(i));
  };
  const BundlerError* shared = nullptr;
  const BundlerError* located = nullptr;
  for (const BundlerError& error : errors) {
    if (!error.location) continue;
    // An error in the entry's own folder wins at once, even over a shared one found earlier.
    if (in_folder(error, which)) return error.location->Text();
    if (!located) located = &error;
    // The first shared error is kept, but the loop goes on, as a later error may still lie in the
    // entry's own folder.
    if (shared) continue;
    bool elsewhere = false;
    for (size_t i = 0; i < entries.size() && !elsewhere; ++i) elsewhere = in_folder(error, i);
    if (!elsewhere) shared = &error;
  }
  if (shared) return shared->location->Text();
  // Reached when every place found lies in other entries' folders.
  if (located) return located->location->Text();
  return errors.empty() ? "its script was not built" : errors.front().text;
}

std::optional<std::string> NotPublishedLine(const BundleContext& ctx,
                                            const std::vector<SourceBuild>& sources,
                                            const std::vector<BundlerError>& script_errors) {
  const std::string working_dir = ctx.WorkingDir();
  // Kept parallel to `sources`, so that index i means the same source in both.
  std::vector<SourceEntry> entries;
  for (const SourceBuild& source : sources) entries.push_back(source.entry);
  std::string listed;
  size_t left_out = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    // In the order the log showed them: a refused name is all there is of
    // its source; a script's errors come before the configurations'.
    const SourceBuild& source = sources[i];
    if (source.published) continue;
    std::string why;
    if (!source.Buildable()) {
      why = source.name_check.message();
    } else if (!source.ScriptWritten()) {
      why = FailurePlace(script_errors, working_dir, entries, i);
    } else {
      why = source.config_failure;
    }
    if (why.empty()) continue;
    ++left_out;
    listed += (listed.empty() ? "" : ", ") + base::EscapeControls(source.id) + " (" +
              base::EscapeControls(why) + ")";
  }
  if (left_out == 0) return std::nullopt;
  // The noun follows the total: "0 of 1 source", but "1 of 2 sources".
  return base::CutLine("bundler: " + std::to_string(sources.size() - left_out) + " of " +
                       std::to_string(sources.size()) +
                       (sources.size() == 1 ? " source" : " sources") +
                       " published; not published: " + listed);
}

}  // namespace bundler
