#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bundler/file_probe.h"
#include "bundler/rebuild_plan.h"

namespace bundler {

// What a TypeScript settings file makes the bundler read and look in beyond
// itself.
struct SettingsChain {
  // Every file its `extends` chain looked at, found or not, with its stamp:
  // one appearing nearer, or changed, changes the settings.
  StampsByPath probes;
  // The folders its `baseUrl` and `paths` send bare imports to: a file
  // appearing there can change what an import resolves to.
  std::vector<std::string> resolver_folders;
};

// Follows a tsconfig.json or jsconfig.json through its `extends` (a path, or
// a package found in the node_modules folders above it, as the bundler finds
// it; one name or a list), reading through `files`.
SettingsChain FollowSettingsChain(FileProbe& files, const std::string& config);

// The settings dialect of JSON as plain JSON: comments and commas before a
// closing bracket taken out, strings left as they are.
std::string WithoutComments(std::string_view text);

}  // namespace bundler
