/*
 * Derives a build's folders from the base directory and the configured output folder, and finds
 * the sources below src. The folders are computed anew on each call and only as text; discovery
 * and the working folder ask the system.
 */
#include "bundler/context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/folder.h"
#include "base/path.h"

namespace bundler {

std::string BundleContext::SrcDir() const { return base::JoinPath({base_dir, "src"}); }

std::string BundleContext::BundlesDir() const {
  // Without a configuration this is the same as an empty folder name.
  return base::JoinPath({base_dir, "bundles/", config ? config->output_folder : std::string()});
}

std::string BundleContext::StagingDir() const {
  const std::string out = BundlesDir();
  // /p/bundles/site gives /p/bundles/.site.build, and plain /p/bundles gives /p/.bundles.build.
  return base::JoinPath({base::DirName(out), "." + base::BaseName(out) + ".build"});
}

std::string BundleContext::WorkingDir() const {
  if (!base_dir.empty()) return base_dir;
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

namespace {

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

base::Status BundleContext::EntryPoints(std::vector<SourceEntry>* entries) const {
  // Cleared first, so a failed listing leaves no entries of an earlier call.
  entries->clear();
  const std::string src = SrcDir();
  std::vector<std::string> names;
  if (base::Status listed = base::ListFolderSorted(src, &names); !listed.ok()) {
    return base::Status::Errno(listed.error_number());
  }
  for (const std::string& name : names) {
    if (name.front() == '.') continue;
    const std::string folder = base::JoinPath({src, name});
    const std::string config_path = base::JoinPath({folder, "qmconfig.ts"});
    const std::string script_path = base::JoinPath({folder, "main.ts"});
    // stat follows links, so a linked source folder counts; it tests existence only, so a folder
    // called main.ts passes too.
    if (!PathExists(config_path) || !PathExists(script_path)) continue;
    entries->push_back({script_path, base::JoinPath({name, "index"})});
  }
  return base::OkStatus();
}

std::string SourceId(const SourceEntry& entry) {
  size_t slash = entry.output_name.rfind('/');
  return slash == std::string::npos ? std::string() : entry.output_name.substr(0, slash);
}

}  // namespace bundler
