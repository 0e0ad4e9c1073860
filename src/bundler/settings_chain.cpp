#include "bundler/settings_chain.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "base/path.h"
#include "json/reader.h"

namespace bundler {

namespace {

// Deeper chains than this are a loop the bundler reports itself.
constexpr int kMaxChain = 32;

bool IsPathLike(const std::string& name) {
  return name.starts_with("./") || name.starts_with("../") || name == "." || name == ".." ||
         name.starts_with("/");
}

// What one settings file of a chain says of where bare imports go.
struct Layer {
  std::string dir;                      // the file's folder
  std::optional<std::string> base_url;  // resolved against dir
  const json::Value* paths = nullptr;   // into `documents`
};

class Follower {
 public:
  Follower(FileProbe& files, SettingsChain& chain) : files_(files), chain_(chain) {}

  // The chain from `config`, the settings that win first: a file before
  // those it extends, a later entry of an `extends` list before an earlier.
  void Follow(const std::string& config, int depth) {
    if (depth > kMaxChain || !seen_.insert(config).second) return;
    const std::optional<std::string> text = files_.Read(config);
    auto document = std::make_unique<json::Value>();
    if (!text || !json::Parse(WithoutComments(*text), document.get()).ok()) return;
    const std::string dir = base::DirName(config);
    Layer layer{dir, std::nullopt, nullptr};
    if (const json::Value* options = document->Find("compilerOptions")) {
      if (const json::Value* base_url = options->Find("baseUrl");
          base_url && base_url->AsString()) {
        layer.base_url = Resolve(dir, *base_url->AsString());
      }
      if (const json::Value* paths = options->Find("paths"); paths && paths->AsObject()) {
        layer.paths = paths;
      }
    }
    layers_.push_back(layer);
    const json::Value* extends = document->Find("extends");
    documents_.push_back(std::move(document));
    if (!extends) return;
    if (extends->AsString()) {
      Extend(dir, *extends->AsString(), depth);
    } else if (extends->AsArray()) {
      const auto& names = *extends->AsArray();
      for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it->AsString()) Extend(dir, *it->AsString(), depth);
      }
    }
  }

  // As the bundler merges the chain: the `baseUrl` that wins, and the
  // `paths` that win, their targets relative to that baseUrl, or without
  // one to the folder of the file that gives them.
  void RecordResolverFolders() {
    const Layer* base_url = nullptr;
    const Layer* paths = nullptr;
    for (const Layer& layer : layers_) {
      if (!base_url && layer.base_url) base_url = &layer;
      if (!paths && layer.paths) paths = &layer;
    }
    if (base_url) chain_.resolver_folders.push_back(*base_url->base_url);
    if (!paths) return;
    const std::string base = base_url ? *base_url->base_url : paths->dir;
    for (const auto& [pattern, targets] : *paths->paths->AsObject()) {
      if (!targets.AsArray()) continue;
      for (const json::Value& target : *targets.AsArray()) {
        if (!target.AsString()) continue;
        // The folder a target's fixed part ends in.
        const std::string& text = *target.AsString();
        const std::string fixed = text.substr(0, text.find('*'));
        const std::string joined = Resolve(base, fixed.empty() ? "." : fixed);
        chain_.resolver_folders.push_back(
            fixed.empty() || fixed.ends_with('/') ? joined : base::DirName(joined));
      }
    }
  }

 private:
  static std::string Resolve(const std::string& dir, const std::string& name) {
    return name.starts_with("/") ? base::CleanPath(name) : base::JoinPath({dir, name});
  }

  // Looks at `path` as the bundler does and records what it saw.
  bool Found(const std::string& path) {
    const FileStamp stamp = files_.Stamp(path);
    chain_.probes.emplace(path, stamp);
    return stamp.exists && S_ISREG(stamp.mode);
  }

  // The first of a name's candidates that is a file: the name itself, with
  // ".json", or the settings file in the folder it names.
  std::optional<std::string> FirstOf(const std::string& base) {
    for (const std::string& candidate :
         {base, base + ".json", base::JoinPath({base, "tsconfig.json"})}) {
      if (Found(candidate)) return candidate;
    }
    return std::nullopt;
  }

  void Extend(const std::string& dir, const std::string& name, int depth) {
    if (name.empty()) return;
    std::optional<std::string> found;
    if (IsPathLike(name)) {
      found = FirstOf(Resolve(dir, name));
    } else {
      // A package, in the nearest node_modules that has it. Its package.json
      // may point elsewhere with `exports`: a change there is seen too.
      const std::string package = name.starts_with("@")
                                      ? name.substr(0, name.find('/', name.find('/') + 1))
                                      : name.substr(0, name.find('/'));
      for (std::string folder = dir;; folder = base::DirName(folder)) {
        if (base::BaseName(folder) != "node_modules") {
          const std::string modules = base::JoinPath({folder, "node_modules"});
          const std::string package_dir = base::JoinPath({modules, package});
          const std::string manifest = base::JoinPath({package_dir, "package.json"});
          if (Found(manifest)) found = Exported(package_dir, manifest, name.substr(package.size()));
          if (!found) found = FirstOf(base::JoinPath({modules, name}));
          if (found) break;
        }
        if (folder == "/" || folder == "." || folder.empty()) break;
      }
    }
    if (found) Follow(*found, depth + 1);
  }

  // Where a package's `exports` send `subpath` ("" for the package itself,
  // else "/..."), as the bundler reads them for settings: the subpath's
  // entry, or a pattern's with its `*` filled in, a plain target or the
  // first of the conditions that gives one. Every target named there is
  // recorded, so that one appearing or changing is seen whichever wins.
  std::optional<std::string> Exported(const std::string& package_dir, const std::string& manifest,
                                      const std::string& subpath) {
    const std::optional<std::string> text = files_.Read(manifest);
    json::Value document;
    if (!text || !json::Parse(*text, &document).ok()) return std::nullopt;
    const json::Value* exports = document.Find("exports");
    if (!exports) return std::nullopt;
    const std::string key = "." + subpath;
    const json::Value* entry = nullptr;
    std::string star;
    if (const json::Object* map = exports->AsObject();
        map && !map->empty() && map->begin()->first.starts_with(".")) {
      for (const auto& [pattern, value] : *map) {
        const size_t at = pattern.find('*');
        if (pattern == key) {
          entry = &value;
          break;
        }
        if (at != std::string::npos && key.size() >= pattern.size() - 1 &&
            key.starts_with(pattern.substr(0, at)) && key.ends_with(pattern.substr(at + 1))) {
          entry = &value;
          star = key.substr(at, key.size() - (pattern.size() - 1));
        }
      }
    } else if (key == ".") {
      entry = exports;
    }
    std::vector<std::string> targets;
    CollectTargets(entry, package_dir, star, 0, targets);
    std::optional<std::string> first;
    for (const std::string& target : targets) {
      if (Found(target) && !first) first = target;
    }
    return first;
  }

  // The targets an `exports` entry gives, in the order they are tried: a
  // conditions object by the conditions settings are read under.
  static void CollectTargets(const json::Value* value, const std::string& package_dir,
                             const std::string& star, int depth,
                             std::vector<std::string>& targets) {
    if (!value || depth > kMaxChain) return;
    if (const std::string* target = value->AsString()) {
      std::string filled = *target;
      if (const size_t at = filled.find('*'); at != std::string::npos) filled.replace(at, 1, star);
      targets.push_back(base::JoinPath({package_dir, filled}));
      return;
    }
    if (const json::Array* fallbacks = value->AsArray()) {
      for (const json::Value& each : *fallbacks) {
        CollectTargets(&each, package_dir, star, depth + 1, targets);
      }
      return;
    }
    for (const char* condition : {"types", "require", "import", "default"}) {
      CollectTargets(value->Find(condition), package_dir, star, depth + 1, targets);
    }
  }

  FileProbe& files_;
  SettingsChain& chain_;
  std::set<std::string> seen_;
  std::vector<Layer> layers_;
  std::vector<std::unique_ptr<json::Value>> documents_;
};

}  // namespace

SettingsChain FollowSettingsChain(FileProbe& files, const std::string& config) {
  SettingsChain chain;
  Follower follower(files, chain);
  follower.Follow(config, 0);
  follower.RecordResolverFolders();
  return chain;
}

std::string WithoutComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // A string, escapes and all.
      const size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, text.size());
      out.append(text.substr(start, i - start));
    } else if (text.substr(i, 2) == "//") {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.substr(i, 2) == "/*") {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      out.push_back(' ');
    } else if (c == ']' || c == '}') {
      // A comma with only blanks after it before the closing bracket.
      size_t last = out.find_last_not_of(" \t\r\n");
      if (last != std::string::npos && out[last] == ',') out.erase(last, 1);
      out.push_back(c);
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace bundler
