#include "bundler/build_tools.h"

#include "js/config_worker.h"

namespace bundler {

BuildTools ProgramBuildTools() {
  BuildTools tools;
  tools.bundler = &esbuild::SharedClient();
  // Readies itself while the bundler runs.
  js::StartConfigWorker();
  tools.evaluate = [](std::string_view script, std::string_view source_id) {
    return js::EvaluateConfigInWorker(script, source_id);
  };
  return tools;
}

}  // namespace bundler
