/*
 * Parses one JSON text per kind of value and compares the whole warning, so a change of wording in
 * ExportWarning has to be repeated here.
 */
#include "bundler/export_warning.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace bundler {
namespace {

TEST(ExportWarning, ForEveryMetadataThatIsNoObject) {
  const std::string kFunction =
      "the default export is a function, so its metadata is null: the app sees null, and the "
      "landing page lists no source after this one; export the metadata object, or call the "
      "function and export what it returns";
  // The kind brings its own article, as in "an array".
  const auto kNotObject = [](const std::string& kind) {
    return "the default export is " + kind +
           ", not an object, so no \"id\" is added to it; export the metadata object";
  };
  // The empty object expects no warning either: being an object is what counts, not having an id.
  const struct {
    const char* metadata;
    std::optional<std::string> warning;
  } cases[] = {
      {R"({"name":"A","id":"A"})", std::nullopt},
      {"{}", std::nullopt},
      {"null", kFunction},
      {R"([{"name":"A"}])", kNotObject("an array")},
      {R"("Alpha")", kNotObject("a string")},
      {"5", kNotObject("a number")},
      {"true", kNotObject("a boolean")},
  };
  for (const auto& c : cases) {
    json::Value value;
    // A text that doesn't parse ends the test, since comparing its value would mean nothing.
    ASSERT_TRUE(json::Parse(c.metadata, &value).ok()) << c.metadata;
    EXPECT_EQ(ExportWarning(value), c.warning) << c.metadata;
  }
}

}  // namespace
}  // namespace bundler
