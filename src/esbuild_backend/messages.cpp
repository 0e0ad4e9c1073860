/*
 * Converts esbuild's messages to the build's error type and merges the errors of several batches
 * into one ordered list without repeats. Sorting and dropping repeats share SortKey, so errors
 * that count as equal always end up side by side.
 */
#include "esbuild_backend/messages.h"

#include <algorithm>
#include <string>
#include <tuple>

namespace esbuild_backend {

std::vector<bundler::BundlerError> ToBundlerErrors(std::vector<esbuild::Message> messages) {
  std::vector<bundler::BundlerError> errors;
  errors.reserve(messages.size());
  for (esbuild::Message& message : messages) {
    bundler::BundlerError error{std::move(message.text), std::nullopt};
    if (message.location) {
      error.location =
          bundler::Location{std::move(message.location->file), message.location->line,
                            message.location->column, std::move(message.location->line_text)};
    }
    errors.push_back(std::move(error));
  }
  return errors;
}

namespace {

// esbuild's own order of messages; the key without the text is what
// separates places.
auto SortKey(const bundler::BundlerError& error) {
  // Static because the returned tuple holds references, to this string or into the error itself,
  // rather than copies. A false has_value sorts before true, which puts errors without a place
  // first.
  static const std::string kNone;
  const auto& place = error.location;
  return std::make_tuple(place.has_value(), place ? std::cref(place->file) : std::cref(kNone),
                         place ? place->line : 0u, place ? place->column : 0u,
                         std::cref(error.text));
}

}  // namespace

std::vector<bundler::BundlerError> MergeBatchErrors(std::vector<bundler::BundlerError> errors) {
  const auto before = [](const bundler::BundlerError& a, const bundler::BundlerError& b) {
    return SortKey(a) < SortKey(b);
  };
  const auto same = [](const bundler::BundlerError& a, const bundler::BundlerError& b) {
    return SortKey(a) == SortKey(b);
  };
  std::stable_sort(errors.begin(), errors.end(), before);
  // std::unique drops only adjacent repeats, so this needs the sort above. The line text is not
  // compared; the first of equal errors in input order stays.
  errors.erase(std::unique(errors.begin(), errors.end(), same), errors.end());
  return errors;
}

}  // namespace esbuild_backend
