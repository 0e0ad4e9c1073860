/*
 * Decides which source folder names the bundler can build. Each name is first judged alone, then
 * the accepted ones are compared with each other without regard to case. The result has one status
 * per id, at the same index.
 */
#include "bundler/source_names.h"

#include <cctype>
#include <map>

namespace bundler {

base::Status CheckSourceName(const std::string& id) {
  if (id.find('\\') != std::string::npos) {
    return base::Status::Error(
        "its folder name holds a backslash, which the bundler reads as a path separator; "
        "rename the folder");
  }
  if (id.find('*') != std::string::npos) {
    return base::Status::Error(
        "its folder name holds a \"*\", which the bundler reads as a file pattern; "
        "rename the folder");
  }
  for (const char* file : {"shims.js", "versioning.json", "index.html"}) {
    if (id == file) {
      return base::Status::Error(std::string("its folder name is that of the file ") + file +
                                 " the build writes beside the sources; rename the folder");
    }
  }
  return base::OkStatus();
}

std::vector<base::Status> CheckSourceNames(const std::vector<std::string>& ids) {
  std::vector<base::Status> checks;
  std::map<std::string, std::string> accepted;  // by the id in lower case
  for (const std::string& id : ids) {
    checks.push_back(CheckSourceName(id));
    // A refused id isn't recorded, so it can't cause the refusal of a later one.
    if (!checks.back().ok()) continue;
    std::string folded = id;
    // The cast matters because tolower is undefined for a negative char.
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // emplace keeps the entry already there: after "App", "app" is refused and the message names
    // "App".
    const auto [earlier, added] = accepted.emplace(folded, id);
    if (!added) {
      checks.back() =
          base::Status::Error("its folder name differs from that of " + earlier->second +
                              " only in case, and the bundler would write both to "
                              "one place; rename one of the folders");
    }
  }
  return checks;
}

}  // namespace bundler
