#include "bundler/bundler_errors.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "base/log.h"
#include "base/quote.h"
#include "bundler/missing_packages.h"

namespace bundler {

void LogBundlerErrors(const esbuild::BuildResult& result) {
  for (const esbuild::Message& error : result.errors) {
    if (result.service_failed) {
      base::Log("bundler: " + base::EscapeControls(error.text));
      continue;
    }
    base::Log(base::EscapeControls(error.text));
    if (const auto& place = error.location) {
      base::Log("bundler:   at " + base::EscapeControls(place->file) + ":" +
                std::to_string(place->line) + ":" + std::to_string(place->column));
    }
  }
  if (auto hint = MissingPackagesHint(result.errors)) base::Log(*hint);
}

namespace {

// The bundler's own order of messages; the key without the text is what
// separates places.
auto SortKey(const esbuild::Message& message) {
  static const std::string kNone;
  const auto& place = message.location;
  return std::make_tuple(place.has_value(), place ? std::cref(place->file) : std::cref(kNone),
                         place ? place->line : 0u, place ? place->column : 0u,
                         std::cref(message.text));
}

}  // namespace

std::vector<esbuild::Message> MergeBatchErrors(std::vector<esbuild::Message> errors) {
  std::stable_sort(
      errors.begin(), errors.end(),
      [](const esbuild::Message& a, const esbuild::Message& b) { return SortKey(a) < SortKey(b); });
  errors.erase(std::unique(errors.begin(), errors.end(),
                           [](const esbuild::Message& a, const esbuild::Message& b) {
                             return SortKey(a) == SortKey(b);
                           }),
               errors.end());
  return errors;
}

}  // namespace bundler
