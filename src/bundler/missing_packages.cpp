/*
 * Looks through a run's errors for the exact text of each unresolved shim package and words one
 * npm install line, singular or plural, from those it finds.
 */
#include "bundler/missing_packages.h"

#include <algorithm>

namespace bundler {

std::optional<std::string> MissingPackagesHint(const std::vector<BundlerError>& errors) {
  // The search goes by this table, not by the errors, so each name appears once and in this order,
  // however the errors are ordered or repeated.
  static const char* const kShimPackages[] = {"base64-js", "ieee754"};
  std::vector<std::string> missing;
  for (const char* package : kShimPackages) {
    const std::string unresolved = std::string("Could not resolve \"") + package + "\"";
    if (std::any_of(errors.begin(), errors.end(),
                    [&](const BundlerError& error) { return error.text == unresolved; })) {
      missing.push_back(package);
    }
  }
  if (missing.empty()) return std::nullopt;
  std::string names = missing[0];
  std::string words = missing[0];
  // Two names are the most this wording can hold, which matches the table's two entries.
  if (missing.size() > 1) {
    names += " and " + missing[1];
    words += " " + missing[1];
  }
  const bool one = missing.size() == 1;
  return "bundler: the project needs the npm package" + std::string(one ? " " : "s ") + names +
         " (the Buffer shim imports " + (one ? "it" : "them") + "); install " +
         (one ? "it" : "them") + " in the project folder with: npm install " + words;
}

}  // namespace bundler
