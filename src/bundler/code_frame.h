#pragma once

#include <string>
#include <vector>

#include "bundler/backend.h"

namespace bundler {

// The log lines that show where in its line an error lies, to follow its
// "at" line: the line's number and text, then a caret under the column, the
// way the bundler's own command line shows it. A long line is shown around
// the column, cut at either end with "..."; tabs are shown as two spaces and
// control characters escaped, so that the caret stays under its character.
// Nothing when the place carries no line text.
std::vector<std::string> CodeFrame(const Location& place);

}  // namespace bundler
