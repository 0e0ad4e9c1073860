#pragma once

#include <string_view>

namespace assets {

// The shim module written as shims.js into every output folder: the npm
// package "buffer" recast as an ES module when the program is built.
std::string_view ShimsJS();

// The landing page written as index.html into every output folder.
std::string_view HomepageHTML();

}  // namespace assets
