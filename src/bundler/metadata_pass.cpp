#include "bundler/metadata_pass.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "base/duration.h"
#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "bundler/config_scripts.h"
#include "bundler/static_copy.h"
#include "js/config.h"
#include "json/reader.h"

namespace bundler {

namespace {

// Numbered lines go to standard output and are flushed at once, so that in a
// combined stream each stands right before its source's completion log line.
void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Returns the metadata value when the source produced one.
std::optional<json::Value> HandleSource(const bundleContext& ctx, const sourceEntry& entry,
                                        const std::string& id, const std::string& script) {
  const js::ConfigResult result = js::EvaluateConfig(script, id);
  switch (result.outcome) {
    case js::ConfigOutcome::ScriptFailed:
      PrintLine("1 err: " + result.text + "\n");
      return std::nullopt;
    case js::ConfigOutcome::Skipped:
      PrintLine("skipped source " + id + ": " + result.text + "\n");
      return std::nullopt;
    case js::ConfigOutcome::SerializeFailed:
      PrintLine("5 err: " + result.text + "\n");
      return std::nullopt;
    case js::ConfigOutcome::Ok:
      break;
  }
  std::string parse_error;
  std::optional<json::Value> value = json::Parse(result.text, &parse_error);
  if (!value) {
    // The engine's own serialiser produced the text, so this would be a fault
    // of ours; report it like a serialisation failure rather than publish it.
    PrintLine("5 err: " + parse_error + "\n");
    return std::nullopt;
  }
  const std::string out_dir = base::JoinPath({ctx.bundlesDir(), id});
  // Both failures are deliberately ignored: the source stays listed.
  (void)base::WriteFile(base::JoinPath({out_dir, "info.json"}), result.text);
  (void)copyStaticFolder(base::JoinPath({base::DirName(entry.scriptPath), "static"}),
                         base::JoinPath({out_dir, "static"}));
  return value;
}

}  // namespace

std::vector<json::Value> RunMetadataPass(const bundleContext& ctx,
                                         const std::vector<sourceEntry>& entries) {
  std::vector<json::Value> sources;
  const auto pass_clock = std::chrono::steady_clock::now();
  const std::optional<std::vector<std::string>> scripts = BundleConfigScripts(ctx, entries);
  base::Log("bundler: project transpiled: " + base::Since(pass_clock));
  if (!scripts) return sources;

  for (size_t i = 0; i < entries.size() && i < scripts->size(); ++i) {
    const std::string id = SourceId(entries[i]);
    const auto source_clock = std::chrono::steady_clock::now();
    if (auto value = HandleSource(ctx, entries[i], id, (*scripts)[i])) {
      sources.push_back(std::move(*value));
    }
    base::Log("bundler: generated info for " + id + ": " + base::Since(source_clock));
  }
  return sources;
}

}  // namespace bundler
