/*
 * Turns a bundler run's errors into log entries, escaping control characters in their text and
 * places, and ends a completed run with its missing-package hints.
 */
#include "bundler/bundler_errors.h"

#include <string>

#include "base/quote.h"
#include "bundler/code_frame.h"
#include "bundler/missing_packages.h"

namespace bundler {

void LogBundlerErrors(const Reporter& report, const std::vector<BundlerError>& errors,
                      bool bundler_failed, std::vector<std::string>* hinted) {
  for (const BundlerError& error : errors) {
    if (bundler_failed) {
      report.log("bundler: " + base::EscapeControls(error.text));
      continue;
    }
    report.log(base::EscapeControls(error.text));
    if (const auto& place = error.location) {
      report.log("bundler:   at " + base::EscapeControls(place->Text()));
      // Logged as they come: CodeFrame has already escaped the source text.
      for (const std::string& line : CodeFrame(*place)) report.log(line);
    }
  }
  if (bundler_failed) return;
  std::vector<std::string> named;
  // Without a caller's list, `named` stands in, and what it gathers is forgotten on return.
  for (const std::string& hint : MissingPackagesHints(errors, hinted ? hinted : &named)) {
    report.log(hint);
  }
}

}  // namespace bundler
