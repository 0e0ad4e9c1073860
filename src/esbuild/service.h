#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/status.h"
#include "base/unique_fd.h"
#include "esbuild/bounds.h"
#include "esbuild/packet.h"

namespace esbuild {

// One running service process of the bundler binary (`<binary> --service=<version>
// --ping`), talking framed packets over its standard input and output. A
// background thread reads its output, answers its pings, hands responses to
// the waiting callers and keeps what the binary writes to standard error, so a
// crash can be reported with the binary's own words. The same thread watches
// that the process keeps talking: one that announces no version within the
// handshake bound, later sends nothing for the silence bound, or sends a frame
// over the size bound, is killed and every call in flight fails; so is one
// that leaves a call without its answer for the answer bound. The destructor
// ends the process and reaps it.
class Service {
 public:
  // Starts the binary and checks that it announces `version` within
  // `bounds.handshake`. A failure says what went wrong and where the binary
  // was looked for.
  static base::Status Start(const std::string& binary, const std::string& version,
                            const Bounds& bounds, std::unique_ptr<Service>* started);

  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Sends one request and waits for its response. Fails when the process
  // ended, went silent or sent something unreadable first, or gave no answer
  // within the answer bound; the service is then unusable. `what` names the
  // request in that last failure: "a build".
  base::Status Call(const Value& request, std::string_view what, Value* response);

  // False once the process has ended or misbehaved.
  bool running() const;

 private:
  using Clock = std::chrono::steady_clock;

  struct Reading;

  Service() = default;
  // The reader thread: waits for output within the bounds, takes its frames,
  // and once the stream ends or breaks, ends and reaps the process.
  void ReadLoop();
  // Waits for the process's output, its standard error or the wake-up, and
  // reads what came; false when the wait ended the stream (silence, a
  // failed poll).
  bool AwaitOutput(Reading& reading);
  void ReadStderr(Reading& reading);
  // Hands out the complete frames read so far: the version, the service's
  // own requests, the responses.
  void TakeFrames(Reading& reading);
  // Ends the process as the way the stream ended calls for; its wait status.
  int EndProcess(Reading& reading);
  void HandleRequest(const Packet& request);
  // False when the process takes no more input: its pipe broke, or stayed
  // full past the silence bound or `deadline`, or the process is being ended.
  bool Write(const std::string& bytes, Clock::time_point deadline = Clock::time_point::max());
  // Nothing has come from the process for the silence bound.
  bool Silent() const;
  // Has the reader kill the process now, without the grace a clean stop gets.
  void EndNow();
  std::string EndedText() const;  // "(exit status 1): what it printed"; needs mutex_

  std::string binary_;
  pid_t pid_ = -1;
  base::UniqueFd stdin_;   // our end of its standard input; guarded by write_mutex_
  base::UniqueFd stdout_;  // read by the reader thread only
  base::UniqueFd stderr_;  // read by the reader thread only
  base::UniqueFd wake_read_, wake_write_;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ending_{false};  // EndNow was called: writes give up at once
  Bounds bounds_;
  // When bytes last arrived on its standard output (a steady clock reading):
  // written by the reader, read by writers that wait for room in the pipe.
  std::atomic<Clock::rep> last_heard_{0};

  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::optional<std::string> version_;  // the first frame
  bool ended_ = false;                  // the reader is done: no more responses
  bool no_version_in_time_ = false;     // ended for want of a version frame
  std::string failure_;                 // why the stream broke, when the client side broke it
  std::string unanswered_;              // set when a call's answer did not come in time
  std::string exit_text_;               // "exit status 1", "killed by signal 9"
  std::string stderr_text_;
  // The calls waiting, by request id, with their response once it has come.
  // Only these are taken: an answer to anything else breaks the protocol.
  std::map<uint32_t, std::optional<Value>> calls_;
  uint32_t next_id_ = 0;
};

}  // namespace esbuild
