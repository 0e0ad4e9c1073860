#include "bundler/build_tools.h"

namespace bundler {

BuildTools ProgramBuildTools() {
  BuildTools tools;
  tools.bundler = &esbuild::SharedClient();
  tools.evaluate = [](std::string_view script, std::string_view source_id) {
    return js::EvaluateConfig(script, source_id);
  };
  return tools;
}

}  // namespace bundler
