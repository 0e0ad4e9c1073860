#include "bundler/script_pass.h"

namespace bundler {

void RunScriptPass(const bundleContext&, const std::vector<sourceEntry>&) {}

}  // namespace bundler
