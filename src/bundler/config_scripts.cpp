#include "bundler/config_scripts.h"

namespace bundler {

std::optional<std::vector<std::string>> BundleConfigScripts(const bundleContext&,
                                                            const std::vector<sourceEntry>&) {
  return std::nullopt;
}

}  // namespace bundler
