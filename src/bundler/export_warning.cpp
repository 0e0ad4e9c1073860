/*
 * Chooses the warning by the JSON type of the evaluated export.
 */
#include "bundler/export_warning.h"

#include <variant>

namespace bundler {

std::optional<std::string> ExportWarning(const json::Value& metadata) {
  if (metadata.AsObject()) return std::nullopt;
  // A literal null can't be told from a function here, so it gets the same text.
  if (std::holds_alternative<std::nullptr_t>(metadata.data)) {
    return "the default export is a function, so its metadata is null: the app sees null, and "
           "the landing page lists no source after this one; export the metadata object, or call "
           "the function and export what it returns";
  }
  // Objects and null have returned above, which leaves a boolean as the last case.
  const char* kind = metadata.AsArray()    ? "an array"
                     : metadata.AsString() ? "a string"
                     : metadata.AsNumber() ? "a number"
                                           : "a boolean";
  return std::string("the default export is ") + kind +
         ", not an object, so no \"id\" is added to it; export the metadata object";
}

}  // namespace bundler
