#include "bundler/output_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "assets/assets.h"
#include "base/file.h"
#include "base/path.h"

namespace bundler {

bool OutputFolderInsideBundles(const BundleContext& ctx) {
  const std::string root = base::JoinPath({ctx.base_dir, "bundles"});
  const std::string out = ctx.BundlesDir();
  return out == root || base::IsBelow(out, root);
}

base::Status ResetOutputFolder(const BundleContext& ctx) {
  const std::string out = ctx.BundlesDir();
  // What stays of a failed removal would make the mkdir below fail on the
  // existing folder; the removal's own error says what is really wrong.
  std::error_code removal;
  std::filesystem::remove_all(out, removal);
  if (removal) {
    return base::Status::Error("remove " + out + ": " + removal.message(), removal.value());
  }
  if (::mkdir(out.c_str(), 0777) != 0) return base::Status::PathError("mkdir", out, errno);
  return base::WriteFile(base::JoinPath({out, "shims.js"}), assets::ShimsJS());
}

}  // namespace bundler
