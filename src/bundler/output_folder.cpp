#include "bundler/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "assets/assets.h"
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

std::string MarkOf(const std::string& folder) { return base::JoinPath({folder, kBuildMark}); }

// What stands at a leftover's name.
enum class Found { kNothing, kOurs, kOther };

Found Look(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Found::kNothing : Found::kOther;
  if (!S_ISDIR(st.st_mode)) return Found::kOther;
  struct stat mark;
  if (::lstat(MarkOf(path).c_str(), &mark) != 0 || !S_ISREG(mark.st_mode)) return Found::kOther;
  return Found::kOurs;
}

// A folder this program made, with everything in it, its mark last: a
// removal that stops part-way (killed, or something mounted inside) leaves a
// folder the next build still knows as its own and goes on removing,
// rather than one it must take for the user's.
base::Status RemoveOurs(Disk& disk, const std::string& folder) {
  std::vector<std::string> entries;
  std::error_code listed;
  for (std::filesystem::directory_iterator it(folder, listed), end; !listed && it != end;
       it.increment(listed)) {
    if (it->path().filename() != kBuildMark) entries.push_back(it->path().string());
  }
  // A folder that can't be listed is for its own removal to report.
  for (const std::string& entry : entries) {
    if (base::Status removed = disk.RemoveTree(entry); !removed.ok()) return removed;
  }
  return disk.RemoveTree(folder);
}

// Removes a leftover of an earlier build; anything else of that name stays.
base::Status RemoveIfOurs(Disk& disk, const std::string& path) {
  return Look(path) == Found::kOurs ? RemoveOurs(disk, path) : base::OkStatus();
}

bool HoldsBytes(const std::string& path, std::string_view bytes) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  std::string held;
  const base::Status read = base::ReadToEnd(fd.get(), [&](std::string_view piece) {
    held.append(piece);
    return held.size() <= bytes.size() ? base::OkStatus() : base::Status::Error("longer");
  });
  return read.ok() && held == bytes;
}

// The published shims.js, when this program's differs (a first build, an
// upgrade): replaced whole in one rename, so that a full disk never leaves
// the published repository with a cut one.
base::Status ReplaceLiveShims(Disk& disk, const std::string& staged, const std::string& live) {
  const std::string next = base::JoinPath({base::DirName(live), ".shims.js.next"});
  disk.RemoveFile(next).IgnoreError();  // a killed build's, if any
  base::Status made = disk.Link(staged, next);
  if (!made.ok()) made = disk.WriteFile(next, assets::ShimsJS());
  if (made.ok()) made = disk.Rename(next, live);
  if (!made.ok()) disk.RemoveFile(next).IgnoreError();
  return made;
}

base::Status Mark(Disk& disk, const std::string& folder) {
  return disk.WriteFile(MarkOf(folder),
                        "Made by quillmere-cli beside the output folder; its next build "
                        "removes this folder.\n");
}

}  // namespace

bool OutputFolderInsideBundles(const BundleContext& ctx) {
  const std::string root = base::JoinPath({ctx.base_dir, "bundles"});
  const std::string out = ctx.BundlesDir();
  return out == root || base::IsBelow(out, root);
}

base::Status CheckNoLinksToOutput(const BundleContext& ctx) {
  const std::string root = base::JoinPath({ctx.base_dir, "bundles"});
  const std::string out = ctx.BundlesDir();
  std::string path = root;
  const std::string rest = out == root ? std::string() : base::RelativePath(out, root);
  for (size_t at = 0;;) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      // What is not there yet is made as a folder by the build (or its
      // absence reported when the build makes the output folder).
      return base::OkStatus();
    }
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      const std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
      return base::Status::Error(path + " is a link to " + to, ELOOP);
    }
    if (at >= rest.size()) return base::OkStatus();
    const size_t slash = rest.find('/', at);
    const size_t end = slash == std::string::npos ? rest.size() : slash;
    path = base::JoinPath({path, rest.substr(at, end - at)});
    at = end + 1;
  }
}

base::Status PrepareStaging(const BundleContext& ctx, Disk& disk, bool retired_in_use) {
  const std::string out = ctx.BundlesDir();
  const std::string staging = ctx.StagingDir();
  // The staging folder's name must be free: a folder of that name that this
  // program did not make is the user's, and stays.
  switch (Look(staging)) {
    case Found::kNothing:
      break;
    case Found::kOurs:
      if (base::Status removed = RemoveOurs(disk, staging); !removed.ok()) return removed;
      break;
    case Found::kOther:
      return base::Status::Error(
          "mkdir " + staging +
              ": the name is taken by something this program did not mark as its own; "
              "remove it if an earlier version of the program left it",
          EEXIST);
  }
  if (base::Status removed = RemoveIfOurs(disk, ParkedDir(ctx)); !removed.ok()) return removed;
  if (!retired_in_use) {
    if (base::Status removed = RemoveIfOurs(disk, RetiredDir(ctx)); !removed.ok()) return removed;
  }
  if (base::Status made = disk.MakeFolder(out); !made.ok() && made.error_number() != EEXIST) {
    return made;
  }
  if (base::Status made = disk.MakeFolder(staging); !made.ok()) return made;
  base::Status written = Mark(disk, staging);
  const std::string staged_shims = base::JoinPath({staging, "shims.js"});
  if (written.ok()) written = disk.WriteFile(staged_shims, assets::ShimsJS());
  const std::string live_shims = base::JoinPath({out, "shims.js"});
  if (written.ok() && !HoldsBytes(live_shims, assets::ShimsJS())) {
    written = ReplaceLiveShims(disk, staged_shims, live_shims);
  }
  // Nothing of a build that could not begin is left behind; the mark may
  // be what failed.
  if (!written.ok()) RemoveOurs(disk, staging).IgnoreError();
  return written;
}

base::Status PublishStaging(const BundleContext& ctx, Disk& disk) {
  const std::string out = ctx.BundlesDir();
  const std::string staging = ctx.StagingDir();
  // The mark stays behind: the repository is published without it. Should
  // the program be killed in the moment until the previous repository is
  // marked in its place, the next build finds that name taken and says so.
  if (base::Status unmarked = disk.RemoveFile(MarkOf(staging));
      !unmarked.ok() && unmarked.error_number() != ENOENT) {
    return unmarked;
  }
  base::Status exchanged = disk.Exchange(staging, out);
  if (exchanged.ok()) {
    // Only a later build, after a kill, needs the mark: this one removes
    // the previous repository itself, marked or not.
    Mark(disk, staging).IgnoreError();
    return base::OkStatus();
  }
  if (exchanged.error_number() != EINVAL && exchanged.error_number() != ENOSYS) return exchanged;
  const std::string parked = ParkedDir(ctx);
  if (Look(parked) != Found::kNothing) {
    return base::Status::Error("rename " + out + ": " + parked + " is in the way", EEXIST);
  }
  if (base::Status moved = disk.Rename(out, parked); !moved.ok()) return moved;
  if (base::Status moved = disk.Rename(staging, out); !moved.ok()) {
    // Unmarked, the previous repository is never taken for a leftover.
    if (base::Status back = disk.Rename(parked, out); !back.ok()) {
      return base::Status::Error(moved.message() + "; the previous repository is left at " +
                                     parked + ": " + back.message(),
                                 moved.error_number());
    }
    return moved;
  }
  Mark(disk, parked).IgnoreError();  // as after an exchange
  return disk.Rename(parked, staging);
}

base::Status RemoveStaging(const BundleContext& ctx, Disk& disk) {
  // This build made the staging folder (or moved the previous repository
  // there), so it is ours whether or not its mark could be written.
  if (base::Status removed = RemoveOurs(disk, ctx.StagingDir()); !removed.ok()) return removed;
  return RemoveIfOurs(disk, ParkedDir(ctx));
}

base::Status RetireStaging(const BundleContext& ctx, Disk& disk, std::string* retired) {
  *retired = RetiredDir(ctx);
  // A rename would replace an empty folder of the user's at that name.
  if (Look(*retired) == Found::kOther) {
    return base::Status::Error("rename " + ctx.StagingDir() + ": " + *retired + " is in the way",
                               EEXIST);
  }
  if (base::Status removed = RemoveIfOurs(disk, *retired); !removed.ok()) return removed;
  if (base::Status moved = disk.Rename(ctx.StagingDir(), *retired); !moved.ok()) return moved;
  return RemoveIfOurs(disk, ParkedDir(ctx));
}

base::Status RemoveRetired(Disk& disk, const std::string& retired) {
  return RemoveOurs(disk, retired);
}

base::Status RemoveUnpublished(const BundleContext& ctx, Disk& disk) {
  return RemoveOurs(disk, ctx.StagingDir());
}

}  // namespace bundler
