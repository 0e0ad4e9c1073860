/*
 * Encodes the repository index as one compact JSON object and puts it, together with the home
 * page, into the staging folder. WriteRepositoryIndex fills a Repository, has EncodeRepository
 * turn it into text, then hands both files to the disk in turn. A write that fails is logged and
 * does not stop the other one.
 */
#include "bundler/repository.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "assets/assets.h"
#include "base/duration.h"
#include "base/file.h"
#include "base/path.h"
#include "base/quote.h"
#include "json/writer.h"

namespace bundler {

namespace {

// `first` leaves out the comma, so it must be true for an object's first member and false for the
// later ones. The caller has to append the value next, since the text ends in a colon.
void WriteMember(std::string& out, const char* key, bool first) {
  if (!first) out.push_back(',');
  json::WriteString(out, key);
  out.push_back(':');
}

}  // namespace

std::string EncodeRepository(const Repository& index) {
  std::string out;
  out.reserve(256);
  out.push_back('{');
  WriteMember(out, "builtWith", true);
  out.push_back('{');
  WriteMember(out, "toolchain", true);
  json::WriteString(out, index.built_with.toolchain);
  WriteMember(out, "types", false);
  json::WriteString(out, index.built_with.types);
  out.push_back('}');
  WriteMember(out, "repository", false);
  out.push_back('{');
  WriteMember(out, "name", true);
  json::WriteString(out, index.repository.name);
  WriteMember(out, "description", false);
  json::WriteString(out, index.repository.description);
  out.push_back('}');
  WriteMember(out, "buildTime", false);
  out += std::to_string(index.build_time);
  WriteMember(out, "sources", false);
  out.push_back('[');
  for (size_t i = 0; i < index.sources.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::WriteValue(out, index.sources[i]);
  }
  out.push_back(']');
  out.push_back('}');
  return out;
}

IndexWritten WriteRepositoryIndex(const BundleContext& ctx, const Reporter& report, Disk& disk,
                                  std::vector<json::Value> sources) {
  const auto start = std::chrono::steady_clock::now();
  Repository index;
  index.repository.name = kRepositoryName;
  index.build_time = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  index.sources = std::move(sources);
  // Values from the JSON reader always encode, so there is no failure path.
  const std::string encoded = EncodeRepository(index);
  const std::string out_dir = ctx.StagingDir();
  IndexWritten written_index;
  // The first pair only views `encoded`, so that string has to outlive the loop.
  for (const auto& [name, bytes] :
       {std::pair<const char*, std::string_view>{"versioning.json", encoded},
        {"index.html", assets::HomepageHTML()}}) {
    if (base::Status written = disk.WriteFile(base::JoinPath({out_dir, name}), bytes);
        !written.ok()) {
      report.log("bundler: " + base::EscapeControls(written.message()));
      // If both writes fail, both are logged but the failure returned is that of versioning.json,
      // which goes first.
      if (written_index.failure.ok()) written_index.failure = written;
    }
  }
  // The line is made even when a write failed; `failure` alone tells the caller which case it has.
  written_index.line = "bundler: generated versioning file: " + base::Since(start);
  return written_index;
}

}  // namespace bundler
