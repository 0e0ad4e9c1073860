#include "bundler/bundler_errors.h"

#include <string>

#include "base/log.h"
#include "base/quote.h"

namespace bundler {

void LogBundlerErrors(const esbuild::BuildResult& result) {
  for (const esbuild::Message& error : result.errors) {
    if (result.serviceFailed) {
      base::Log("bundler: " + base::EscapeControls(error.text));
      continue;
    }
    base::Log(base::EscapeControls(error.text));
    if (const auto& place = error.location) {
      base::Log("bundler:   at " + base::EscapeControls(place->file) + ":" +
                std::to_string(place->line) + ":" + std::to_string(place->column));
    }
  }
}

}  // namespace bundler
