#include "bundler/bundle.h"

#include "base/log.h"

namespace bundler {

void Bundle(const std::string& baseDir, const std::string&) {
  base::Log("bundler: base directory: " + baseDir);
}

}  // namespace bundler
