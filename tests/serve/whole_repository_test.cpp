// Whole-program test of what readers of `serve`'s repository see while it
// rebuilds: never a half-built repository.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "http_client.h"
#include "process.h"
#include "serve_lines.h"

namespace {

using namespace std::chrono_literals;
using serve_lines::kBuildDone;
using serve_lines::kReady;
using testsupport::ChildProcess;
using testsupport::CountOccurrences;
using testsupport::TempDir;

constexpr uint16_t kServePort = 8080;
constexpr int kSources = 150;

std::string Name(int i) { return "S" + std::to_string(1000 + i); }

// A client that reads the index and every script it lists, again and again,
// and counts what was not whole: an answer other than 200, an index that
// does not parse as one.
class Reader {
 public:
  Reader() : thread_([this] { Loop(); }) {}
  ~Reader() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int rounds() const { return rounds_; }
  const std::string& faults() const { return faults_; }

 private:
  static std::string Status(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
  }
  void Loop() {
    const std::regex id(R"re("id":"([^"]+)")re");
    while (!stop_) {
      const std::string index = testsupport::HttpGet(kServePort, "/versioning.json");
      if (Status(index) != "HTTP/1.0 200 OK" || index.find("\"sources\":[") == std::string::npos ||
          index.back() != '}') {
        faults_ += "index: " + Status(index) + "\n";
        continue;
      }
      int listed = 0;
      for (std::sregex_iterator it(index.begin(), index.end(), id), end; it != end; ++it) {
        ++listed;
        const std::string script =
            testsupport::HttpGet(kServePort, "/" + (*it)[1].str() + "/index.js");
        if (Status(script) != "HTTP/1.0 200 OK")
          faults_ += (*it)[1].str() + ": " + Status(script) + "\n";
      }
      if (listed != kSources) faults_ += "index lists " + std::to_string(listed) + "\n";
      ++rounds_;
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::string faults_;
  std::thread thread_;
};

TEST(WholeRepository, ReadersSeeOnlyWholeRepositoriesDuringRebuilds) {
  TempDir project;
  project.LinkNodeModules();
  project.Write("src/shared/text.ts", "export const t = (s: string) => s.trim();\n");
  for (int i = 0; i < kSources; ++i) {
    project.WriteSource(
        Name(i), "export default { name: '" + Name(i) + "' };\n",
        "import { t } from '../shared/text';\nexport const v = t(' " + Name(i) + " ');\n");
  }
  ChildProcess serve(testsupport::ProgramPath(), {"serve"}, project.path());
  ASSERT_TRUE(serve.WaitForErr(kReady)) << serve.Err();

  Reader reader;
  int builds = 1;
  for (int round = 0; round < 2; ++round) {
    // A full rebuild from the console, then a save of the helper every
    // source reads, which bundles them all again.
    serve.WriteInput("r\n");
    ASSERT_TRUE(serve.WaitForErr(kBuildDone, ++builds, 120s)) << serve.Err();
    project.Write("src/shared/text.ts",
                  "export const t = (s: string) => s.trim() + '" + std::to_string(round) + "';\n");
    ASSERT_TRUE(serve.WaitForErr(kBuildDone, ++builds, 120s)) << serve.Err();
  }
  // At least one whole round after the last build.
  const int rounds = reader.rounds();
  while (reader.rounds() < rounds + 1) std::this_thread::sleep_for(10ms);
  reader.Stop();
  EXPECT_EQ(reader.faults(), "");
  EXPECT_GT(reader.rounds(), 1);
  serve.WriteInput("s\n");
  EXPECT_EQ(serve.Wait(120s).status, 0);
}

}  // namespace
