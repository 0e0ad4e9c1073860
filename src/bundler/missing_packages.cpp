#include "bundler/missing_packages.h"

#include <algorithm>

#include "base/quote.h"

namespace bundler {

namespace {

constexpr std::string_view kShimPackages[] = {"base64-js", "ieee754"};

// Built into Node.js, and with no browser stand-in published under the same
// name: the npm packages of these names are empty, deprecated or something
// else entirely. (Those that have one, such as "buffer", "events" or "path",
// get the hint like any other package.)
constexpr std::string_view kNodeOnly[] = {"async_hooks", "child_process",
                                          "cluster",     "crypto",
                                          "dgram",       "diagnostics_channel",
                                          "dns",         "fs",
                                          "http",        "http2",
                                          "https",       "inspector",
                                          "module",      "net",
                                          "os",          "perf_hooks",
                                          "readline",    "repl",
                                          "tls",         "trace_events",
                                          "tty",         "v8",
                                          "vm",          "worker_threads",
                                          "zlib"};

// One element of a package name as npm takes it: URL-safe characters, not
// starting with a dot or an underscore.
bool NamePart(std::string_view part) {
  if (part.empty() || part.front() == '.' || part.front() == '_') return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  });
}

// The path of a "Could not resolve" error, as the bundler quoted it; nothing
// for any other error, or a path the quoting changed.
std::optional<std::string_view> UnresolvedPath(std::string_view text) {
  constexpr std::string_view kPrefix = "Could not resolve \"";
  if (!text.starts_with(kPrefix) || !text.ends_with('"')) return std::nullopt;
  text = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
  if (text.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
  return text;
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& names) {
  std::string listed;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) listed += i + 1 == names.size() ? " and " : ", ";
    listed += names[i];
  }
  return listed;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

}  // namespace

std::optional<std::string> ImportedPackage(std::string_view path) {
  const size_t slash = path.find('/');
  std::string_view name = path.substr(0, slash);
  if (name.starts_with('@')) {
    if (slash == std::string_view::npos) return std::nullopt;
    const size_t second = path.find('/', slash + 1);
    if (!NamePart(name.substr(1)) || !NamePart(path.substr(slash + 1, second - slash - 1))) {
      return std::nullopt;
    }
    name = path.substr(0, second);
  } else if (!NamePart(name)) {
    return std::nullopt;
  }
  // npm's own bound on a name.
  if (name.size() > 214) return std::nullopt;
  if (std::find(std::begin(kNodeOnly), std::end(kNodeOnly), name) != std::end(kNodeOnly)) {
    return std::nullopt;
  }
  return std::string(name);
}

std::vector<std::string> MissingPackagesHints(const std::vector<BundlerError>& errors,
                                              std::vector<std::string>* hinted) {
  std::vector<std::string_view> unresolved;
  for (const BundlerError& error : errors) {
    if (const auto path = UnresolvedPath(error.text)) unresolved.push_back(*path);
  }
  const auto named = [&](std::string_view package) {
    return std::find(hinted->begin(), hinted->end(), package) != hinted->end();
  };
  // The shim imports its packages by their bare names; they come first, so
  // that a deeper import of one of them does not take its line.
  std::vector<std::string> shim;
  for (std::string_view package : kShimPackages) {
    if (named(package)) continue;
    if (std::find(unresolved.begin(), unresolved.end(), package) == unresolved.end()) continue;
    shim.emplace_back(package);
    hinted->emplace_back(package);
  }
  std::vector<std::string> others;
  for (std::string_view path : unresolved) {
    const std::optional<std::string> package = ImportedPackage(path);
    if (!package || named(*package)) continue;
    others.push_back(*package);
    hinted->push_back(*package);
  }
  std::vector<std::string> hints;
  if (!shim.empty()) {
    const bool one = shim.size() == 1;
    hints.push_back("bundler: the project needs the npm package" + std::string(one ? " " : "s ") +
                    Listed(shim) + " (the Buffer shim imports " + (one ? "it" : "them") +
                    "); install " + (one ? "it" : "them") +
                    " in the project folder with: npm install " + Joined(shim));
  }
  if (!others.empty()) {
    const bool one = others.size() == 1;
    hints.push_back(base::EscapeControls(
        "bundler: the npm package" + std::string(one ? " " : "s ") + Listed(others) +
        (one ? " was" : " were") + " not found; install " + (one ? "it" : "them") +
        " in the project folder with: npm install " + Joined(others)));
  }
  return hints;
}

}  // namespace bundler
