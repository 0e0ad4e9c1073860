#pragma once

#include <optional>
#include <string>

#include "json/value.h"

namespace bundler {

// What to tell the author whose configuration's default export, evaluated
// to `metadata`, is no object: the build publishes it as it is, but the app
// can't use it. Nothing for an object.
//
// The interpreter adds the source's id to whatever the export is and
// serialises it; only an object keeps the id. A function serialises to
// null, which the app takes for no source at all and which ends the landing
// page's list; an array, a string, a number or a boolean keep their own
// value and lose the id.
std::optional<std::string> ExportWarning(const json::Value& metadata);

}  // namespace bundler
