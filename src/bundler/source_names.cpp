#include "bundler/source_names.h"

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

}  // namespace bundler
