#include "bundler/settings_chain.h"

#include <sys/stat.h>

#include <algorithm>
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

class Follower {
 public:
  Follower(FileProbe& files, SettingsChain& chain) : files_(files), chain_(chain) {}

  void Follow(const std::string& config, int depth) {
    if (depth > kMaxChain || !seen_.insert(config).second) return;
    const std::optional<std::string> text = files_.Read(config);
    json::Value document;
    if (!text || !json::Parse(WithoutComments(*text), &document).ok()) return;
    const std::string dir = base::DirName(config);

    const json::Value* options = document.Find("compilerOptions");
    std::vector<std::string> bases = {dir};
    if (options) {
      if (const json::Value* base_url = options->Find("baseUrl"); base_url && base_url->AsString()) {
        const std::string folder = Resolve(dir, *base_url->AsString());
        chain_.resolver_folders.push_back(folder);
        bases.push_back(folder);
      }
      if (const json::Value* paths = options->Find("paths"); paths && paths->AsObject()) {
        for (const auto& [pattern, targets] : *paths->AsObject()) {
          if (!targets.AsArray()) continue;
          for (const json::Value& target : *targets.AsArray()) {
            if (!target.AsString()) continue;
            // The folder a target's fixed part ends in, from whichever base
            // the settings make it relative to.
            const std::string& text = *target.AsString();
            const std::string fixed = text.substr(0, text.find('*'));
            for (const std::string& base : bases) {
              const std::string joined = Resolve(base, fixed.empty() ? "." : fixed);
              chain_.resolver_folders.push_back(fixed.empty() || fixed.ends_with('/')
                                                    ? joined
                                                    : base::DirName(joined));
            }
          }
        }
      }
    }

    const json::Value* extends = document.Find("extends");
    if (!extends) return;
    if (extends->AsString()) {
      Extend(dir, *extends->AsString(), depth);
    } else if (extends->AsArray()) {
      for (const json::Value& each : *extends->AsArray()) {
        if (each.AsString()) Extend(dir, *each.AsString(), depth);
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
      const std::string package =
          name.starts_with("@") ? name.substr(0, name.find('/', name.find('/') + 1))
                                : name.substr(0, name.find('/'));
      for (std::string folder = dir;; folder = base::DirName(folder)) {
        if (base::BaseName(folder) != "node_modules") {
          const std::string modules = base::JoinPath({folder, "node_modules"});
          Found(base::JoinPath({modules, package, "package.json"}));
          found = FirstOf(base::JoinPath({modules, name}));
          if (found) break;
        }
        if (folder == "/" || folder == "." || folder.empty()) break;
      }
    }
    if (found) Follow(*found, depth + 1);
  }

  FileProbe& files_;
  SettingsChain& chain_;
  std::set<std::string> seen_;
};

}  // namespace

SettingsChain FollowSettingsChain(FileProbe& files, const std::string& config) {
  SettingsChain chain;
  Follower(files, chain).Follow(config, 0);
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
