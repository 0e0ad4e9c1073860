/*
 * Builds a new repository in a staging folder and swaps it with the output folder by renaming.
 * PrepareStaging clears leftovers and makes both folders, the build then fills staging, and
 * PublishStaging exchanges the two. After that the staging path holds the previous repository,
 * which RemoveStaging deletes on the spot or RetireStaging moves aside for RemoveRetired to delete
 * later.
 */
#include "bundler/output_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "assets/assets.h"
#include "base/file.h"
#include "base/io.h"
#include "base/path.h"
#include "base/unique_fd.h"

namespace bundler {

namespace {

// Where the two-step replacement parks the previous repository for a moment.
std::string ParkedDir(const BundleContext& ctx) { return ctx.StagingDir() + ".old"; }

// Where `serve` moves the previous repository once the new one is in
// place, to remove it while the next build goes on.
std::string RetiredDir(const BundleContext& ctx) { return ctx.StagingDir() + ".retired"; }

// Where builds of an earlier version of this program moved the previous
// output while they carried scripts from it.
std::string EarlierAsideDir(const BundleContext& ctx) {
  const std::string out = ctx.BundlesDir();
  return base::JoinPath({base::DirName(out), "." + base::BaseName(out) + ".previous-build"});
}

base::Status RemoveTree(const std::string& path) {
  std::error_code removal;
  std::filesystem::remove_all(path, removal);
  // A path that doesn't exist is no error for remove_all, so callers needn't check first.
  if (removal) {
    return base::Status::Error("remove " + path + ": " + removal.message(), removal.value());
  }
  return base::OkStatus();
}

bool HoldsBytes(const std::string& path, std::string_view bytes) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  std::string held;
  const base::Status read = base::ReadToEnd(fd.get(), [&](std::string_view piece) {
    held.append(piece);
    // Failing the read once one byte too many is held stops it early on a longer file. A file that
    // can't be opened or read counts as different too.
    return held.size() <= bytes.size() ? base::OkStatus() : base::Status::Error("longer");
  });
  return read.ok() && held == bytes;
}

}  // namespace

bool OutputFolderInsideBundles(const BundleContext& ctx) {
  const std::string root = base::JoinPath({ctx.base_dir, "bundles"});
  const std::string out = ctx.BundlesDir();
  return out == root || base::IsBelow(out, root);
}

base::Status PrepareStaging(const BundleContext& ctx, bool retired_in_use) {
  const std::string out = ctx.BundlesDir();
  const std::string staging = ctx.StagingDir();
  for (const std::string& leftover : {staging, ParkedDir(ctx), EarlierAsideDir(ctx)}) {
    if (base::Status removed = RemoveTree(leftover); !removed.ok()) return removed;
  }
  // While an earlier retired tree is still in use, it is left alone.
  if (!retired_in_use) {
    if (base::Status removed = RemoveTree(RetiredDir(ctx)); !removed.ok()) return removed;
  }
  for (const std::string& folder : {out, staging}) {
    // Only the output folder may already exist; staging was removed just above, so finding it here
    // is an error. The output folder must exist even on a first build, because the exchange in
    // PublishStaging needs both sides.
    if (::mkdir(folder.c_str(), 0777) != 0 && !(folder == out && errno == EEXIST)) {
      return base::Status::PathError("mkdir", folder, errno);
    }
  }
  const std::string live_shims = base::JoinPath({out, "shims.js"});
  if (!HoldsBytes(live_shims, assets::ShimsJS())) {
    if (base::Status written = base::WriteFile(live_shims, assets::ShimsJS()); !written.ok()) {
      return written;
    }
  }
  return base::WriteFile(base::JoinPath({staging, "shims.js"}), assets::ShimsJS());
}

base::Status PublishStaging(const BundleContext& ctx) {
  const std::string out = ctx.BundlesDir();
  const std::string staging = ctx.StagingDir();
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, out.c_str(), RENAME_EXCHANGE) == 0) {
    return base::OkStatus();
  }
  // These two mean that the exchange itself isn't supported, by the file system or the kernel; any
  // other error is final. The fallback takes three renames, and between the first two there is no
  // output folder.
  if (errno != EINVAL && errno != ENOSYS) return base::Status::PathError("rename", staging, errno);
  const std::string parked = ParkedDir(ctx);
  if (::rename(out.c_str(), parked.c_str()) != 0) {
    return base::Status::PathError("rename", out, errno);
  }
  if (::rename(staging.c_str(), out.c_str()) != 0) {
    // Kept because the rename that puts the old repository back may overwrite errno.
    const int error_number = errno;
    ::rename(parked.c_str(), out.c_str());
    return base::Status::PathError("rename", staging, error_number);
  }
  // Leaves the previous repository at the staging path, just as the exchange does, so the clean-up
  // is the same either way.
  if (::rename(parked.c_str(), staging.c_str()) != 0) {
    return base::Status::PathError("rename", parked, errno);
  }
  return base::OkStatus();
}

base::Status RemoveStaging(const BundleContext& ctx) {
  if (base::Status removed = RemoveTree(ctx.StagingDir()); !removed.ok()) return removed;
  return RemoveTree(ParkedDir(ctx));
}

base::Status RetireStaging(const BundleContext& ctx, std::string* retired) {
  *retired = RetiredDir(ctx);
  // A directory can't be renamed onto one that isn't empty, so an older retired tree has to go
  // first.
  if (base::Status removed = RemoveTree(*retired); !removed.ok()) return removed;
  if (::rename(ctx.StagingDir().c_str(), retired->c_str()) != 0) {
    return base::Status::PathError("rename", ctx.StagingDir(), errno);
  }
  return RemoveTree(ParkedDir(ctx));
}

base::Status RemoveRetired(const std::string& retired) { return RemoveTree(retired); }

}  // namespace bundler
