// Nesting depth: the reader, the writer and Value's destructor must not
// recurse per level. Each case runs on a thread with a small stack, where
// per-level recursion at these depths would overflow in any build type.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace {

// At 50,000 levels this leaves about 10 bytes per level, less than a call frame needs, so
// recursion in the code under test would overflow it.
constexpr size_t kSmallStack = 512 * 1024;

// Runs `work` on a new thread and waits for it. The thread gets only the address of this
// function's own parameter, so the join must come before the return. A failed ASSERT leaves this
// function alone: the calling test goes on with its results unset.
void RunOnSmallStack(std::function<void()> work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Depth, ReaderAcceptsExactlyTheCap) {
  const size_t max = json::kMaxDepth;
  std::string objects;
  for (size_t i = 0; i < max; ++i) objects += "{\"a\":";
  objects += "1" + std::string(max, '}');
  const std::string arrays = std::string(max, '[') + "0" + std::string(max, ']');
  // With the cap at 10000, the bracket at offset 10000 is the first to find 10000 open frames, and
  // it is refused.
  const std::string too_deep = std::string(max + 1, '[') + std::string(max + 1, ']');
  const std::string unterminated(1'000'000, '[');

  bool objects_ok = false;
  std::string arrays_out;
  std::string error;
  std::string unterminated_error;
  RunOnSmallStack([&] {
    // Declared inside the lambda so that its destructor runs on the small stack too; only flags
    // and strings leave the thread.
    json::Value value;
    objects_ok = json::Parse(objects, &value).ok();
    if (json::Parse(arrays, &value).ok()) arrays_out = json::Write(value);
    error = json::Parse(too_deep, &value).message();
    unterminated_error = json::Parse(unterminated, &value).message();
  });
  EXPECT_TRUE(objects_ok);
  EXPECT_EQ(arrays_out, arrays);
  EXPECT_EQ(error, "arrays and objects nest deeper than 10000 levels at offset 10000");
  EXPECT_EQ(unterminated_error, error);
}

TEST(Depth, WriterAndDestructorHandleNestingBeyondTheCap) {
  const int depth = 50'000;
  std::string out;
  RunOnSmallStack([&] {
    json::Value deep = "leaf";
    for (int i = 0; i < depth; ++i) {
      // Built by moves only: an initializer list would copy, and copies recurse.
      if (i % 2 == 0) {
        json::Array array;
        array.push_back(1);
        array.push_back(std::move(deep));
        deep = std::move(array);
      } else {
        json::Object object;
        object.emplace("k", std::move(deep));
        object.emplace("z", json::Object{});
        deep = std::move(object);
      }
    }
    out = json::Write(deep);
  });
  // The quoted leaf takes 6 bytes. Each array adds `[1,` and `]`, 4 bytes; each object adds
  // `{"k":` and `,"z":{}}`, 13 bytes. The total is 6 + 25000 * 17 = 425006.
  EXPECT_EQ(out.size(), 6 + (depth / 2) * (4 + 13));
  EXPECT_EQ(out.substr(0, 13), R"({"k":[1,{"k":)");
  EXPECT_EQ(out.substr(out.size() - 17), R"(,"z":{}}],"z":{}})");
  EXPECT_NE(out.find(R"({"k":[1,"leaf"],"z":{}})"), std::string::npos);
}

}  // namespace
