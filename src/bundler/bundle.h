#pragma once

#include <string>

namespace bundler {

// One complete build of the project at baseDir into bundles/<outputFolder>.
// Failures are logged; a fatal one ends the program with status 1.
void Bundle(const std::string& baseDir, const std::string& outputFolder);

}  // namespace bundler
