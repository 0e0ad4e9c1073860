#include "js/build_id.h"

#include <gtest/gtest.h>
#include <js-config.h>

#include <cstring>
#include <string>

namespace js::engine {
namespace {

// The compiled self-hosted code fails quietly: a cache that is empty, or that
// was made under another id than the program's, only makes every start-up
// parse the code again. The engine's encoding opens with the length and bytes
// of its transcoding id (the process's id and a few bytes of its own), which
// is what it compares.
TEST(SelfHostedCache, IsCompiledUnderTheIdThisProgramHas) {
  JS::BuildIdCharVector own;
  ASSERT_TRUE(LibraryBuildId(&own));
  const std::string own_text(own.begin(), own.end());
  const std::string version_prefix =
      "quillmere-cli JavaScript-C" + std::to_string(MOZJS_MAJOR_VERSION) + ".";
  EXPECT_EQ(own_text.rfind(version_prefix, 0), 0u) << own_text;
  EXPECT_GT(own_text.size(), version_prefix.size() + std::strlen("x.y ")) << "no ELF build id";

  JS::SetProcessBuildIdOp(LibraryBuildId);
  JS::BuildIdCharVector id;
  ASSERT_TRUE(JS::GetScriptTranscodingBuildId(&id));
  const std::string text(id.begin(), id.end());
  ASSERT_GT(kSelfHostedCacheSize, 4 + text.size());
  uint32_t length;
  std::memcpy(&length, kSelfHostedCache, 4);
  EXPECT_EQ(length, text.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kSelfHostedCache) + 4, length), text);
}

}  // namespace
}  // namespace js::engine
