#include "esbuild/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/duration.h"
#include "base/io.h"
#include "base/quote.h"
#include "base/spawn.h"

namespace esbuild {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How long a process that closed its output may take to exit, and how long
// its last words on standard error are waited for.
constexpr milliseconds kExitGrace{2000};
// How long the destructor lets a process end by itself after its input closed.
constexpr seconds kStopGrace{5};
// Enough for a crash report's first lines, bounded for a chatty binary.
constexpr size_t kMaxStderr = 16 * 1024;
// The first frame is the version, a few bytes ("0.28.2"). Held to this, a
// binary that is no bundler and writes text is found out at its first four
// bytes, rather than after the gigabyte they would claim.
constexpr uint32_t kMaxVersionFrame = 256;
// How much of what the process wrote is shown when its first frame is refused.
constexpr size_t kOpeningShown = 32;
// What the reader takes from one stream per wake-up, a pipe's worth. One that
// read on until the pipe was empty would never come back from a process that
// writes faster than it reads, to check the bounds.
constexpr size_t kReadChunk = 64 * 1024;

std::string ErrnoText(int error_number) { return std::strerror(error_number); }

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::string Trimmed(const std::string& text) {
  const char* space = " \t\r\n";
  size_t begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(space) + 1 - begin);
}

Value ErrorReply(const std::string& text) {
  Value message = Value::Map({{"id", Value::String("")},
                              {"pluginName", Value::String("")},
                              {"text", Value::String(text)},
                              {"location", Value::Null()},
                              {"notes", Value::Array({})},
                              {"detail", Value::Uint32(0)}});
  return Value::Map({{"errors", Value::Array({message})}});
}

}  // namespace

base::Status Service::Start(const std::string& binary, const std::string& version,
                            const Bounds& bounds, std::unique_ptr<Service>* started) {
  struct stat st {};
  if (::stat(binary.c_str(), &st) != 0) {
    int e = errno;
    return base::Status::Error(
        e == ENOENT ? "esbuild not found: looked for it at " + base::Quote(binary)
                    : "cannot use esbuild at " + base::Quote(binary) + ": " + ErrnoText(e),
        e);
  }
  if (!S_ISREG(st.st_mode) || ::access(binary.c_str(), X_OK) != 0) {
    return base::Status::Error("esbuild at " + base::Quote(binary) + " is not an executable file");
  }

  std::unique_ptr<Service> service(new Service());
  service->binary_ = binary;
  service->bounds_ = bounds;
  base::UniqueFd child_in, child_out, child_err;
  for (auto [read_end, write_end] :
       {std::pair{&child_in, &service->stdin_}, std::pair{&service->stdout_, &child_out},
        std::pair{&service->stderr_, &child_err},
        std::pair{&service->wake_read_, &service->wake_write_}}) {
    if (base::Status piped = base::MakePipe(read_end, write_end); !piped.ok()) {
      return base::Status::Error(
          "cannot start esbuild at " + base::Quote(binary) + ": pipe: " + piped.message(),
          piped.error_number());
    }
  }

  base::SpawnRequest request;
  request.path = binary;
  request.argv = {binary, "--service=" + version, "--ping"};
  request.stdin_fd = child_in.get();
  request.stdout_fd = child_out.get();
  request.stderr_fd = child_err.get();
  pid_t pid = -1;
  if (base::Status spawned = base::Spawn(request, &pid); !spawned.ok()) {
    return base::Status::Error(
        "cannot start esbuild at " + base::Quote(binary) + ": " + spawned.message(),
        spawned.error_number());
  }
  service->pid_ = pid;
  child_in.reset();
  child_out.reset();
  child_err.reset();
  SetNonBlocking(service->stdin_.get());
  SetNonBlocking(service->stdout_.get());
  SetNonBlocking(service->stderr_.get());
  service->last_heard_ = Clock::now().time_since_epoch().count();
  service->reader_ = std::thread([s = service.get()] { s->ReadLoop(); });

  // The reader bounds the wait: it ends a process that stays quiet too long.
  std::unique_lock lock(service->mutex_);
  service->changed_.wait(lock, [&] { return service->version_.has_value() || service->ended_; });
  const std::string where = "esbuild at " + base::Quote(binary);
  if (service->no_version_in_time_) {
    std::string said = Trimmed(service->stderr_text_);
    return base::Status::Error(where + " announced no version within " +
                               base::FormatDuration(bounds.handshake) +
                               (said.empty() ? "" : ": " + said));
  }
  if (!service->version_) {
    return base::Status::Error(where +
                               (service->failure_.empty()
                                    ? " stopped before it announced its version"
                                    : ": " + service->failure_) +
                               " " + service->EndedText());
  }
  if (*service->version_ != version) {
    base::Status wrong =
        base::Status::Error(where + " is version " + base::Quote(*service->version_) +
                            ", but this program needs version " + base::Quote(version));
    // It may not know our way of asking it to stop.
    lock.unlock();
    service->EndNow();
    return wrong;
  }
  lock.unlock();
  *started = std::move(service);
  return base::OkStatus();
}

Service::~Service() {
  stopping_ = true;
  {
    // Closing its input is the service's signal to exit.
    std::lock_guard write_lock(write_mutex_);
    stdin_.reset();
  }
  if (reader_.joinable()) {
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, kStopGrace, [&] { return ended_; })) {
        lock.unlock();
        EndNow();
      }
    }
    reader_.join();
  } else if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    base::RetryOnInterrupt([&] { return ::waitpid(pid_, &status, 0); });
  }
}

bool Service::running() const {
  std::lock_guard lock(mutex_);
  return !ended_;
}

base::Status Service::Call(const Value& request, std::string_view what, Value* response) {
  const Clock::time_point deadline = Clock::now() + bounds_.answer;
  uint32_t id;
  {
    std::lock_guard lock(mutex_);
    if (ended_) {
      return base::Status::Error((failure_.empty() ? "esbuild had stopped" : failure_) + " " +
                                 EndedText());
    }
    id = next_id_++;
    calls_[id];
  }
  if (!Write(EncodePacket({id, true, request}), deadline) && !Silent() && Clock::now() < deadline) {
    // A process that can't take its input is of no further use; the reader
    // ends it and reports what it said on the way out. One that went silent
    // the reader ends by itself, and says so.
    EndNow();
  }
  // However the process fails, the reader sets ended_: a silent one within
  // the silence bound.
  std::unique_lock lock(mutex_);
  auto call = calls_.find(id);
  const bool settled =
      changed_.wait_until(lock, deadline, [&] { return ended_ || call->second.has_value(); });
  if (!settled) {
    // Whatever it sent meanwhile, pings included, did not answer this call.
    // The calls in flight on it fail with this text too.
    if (unanswered_.empty()) {
      unanswered_ = "esbuild gave no answer to " + std::string(what) + " within " +
                    base::FormatDuration(bounds_.answer);
    }
    lock.unlock();
    EndNow();
    lock.lock();
    // The reader kills it at once; waiting for that means the next call sees
    // the service ended and starts a fresh one.
    changed_.wait(lock, [&] { return ended_; });
  }
  std::optional<Value> answer = std::move(call->second);
  calls_.erase(call);
  if (!answer) {
    return base::Status::Error(
        (failure_.empty() ? "esbuild stopped before it answered" : failure_) + " " + EndedText());
  }
  *response = std::move(*answer);
  return base::OkStatus();
}

bool Service::Write(const std::string& bytes, Clock::time_point deadline) {
  std::lock_guard write_lock(write_mutex_);
  size_t done = 0;
  while (done < bytes.size()) {
    if (!stdin_) return false;
    const ssize_t n = base::RetryOnInterrupt(
        [&] { return ::write(stdin_.get(), bytes.data() + done, bytes.size() - done); });
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // A full pipe to a hung process must not hold up the other writers
      // (among them the reader, answering a ping) beyond the silence bound.
      if (stopping_ || ending_ || Silent() || Clock::now() >= deadline) return false;
      pollfd ready{stdin_.get(), POLLOUT, 0};
      ::poll(&ready, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

bool Service::Silent() const {
  return Clock::now() - Clock::time_point(Clock::duration(last_heard_.load())) > bounds_.silence;
}

void Service::EndNow() {
  ending_ = true;
  char byte = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &byte, 1);
}

// What the reader thread knows of the process while it reads.
struct Service::Reading {
  FrameSplitter frames{kMaxVersionFrame};
  std::string opening;  // the first bytes of its output, until the version has come
  std::string failure;  // why the stream broke, when this side broke it
  bool stdout_open = true;
  bool stderr_open = true;
  bool woken = false;      // asked to end the process now
  bool announced = false;  // the version frame has come
  bool silent = false;     // nothing came within the bound
  Clock::time_point heard;
};

void Service::ReadLoop() {
  Reading reading;
  reading.heard = Clock::time_point(Clock::duration(last_heard_.load()));
  while (reading.stdout_open && reading.failure.empty() && !reading.woken) {
    if (!AwaitOutput(reading)) break;
    TakeFrames(reading);
  }
  const int status = EndProcess(reading);
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    no_version_in_time_ = reading.silent && !reading.announced;
    failure_ = reading.failure.empty() ? unanswered_ : reading.failure;
    exit_text_ = ExitText(status);
  }
  changed_.notify_all();
}

void Service::ReadStderr(Reading& reading) {
  reading.stderr_open = base::ReadAvailable(
      stderr_.get(),
      [&](std::string_view piece) {
        std::lock_guard lock(mutex_);
        const size_t room = kMaxStderr - std::min(kMaxStderr, stderr_text_.size());
        stderr_text_.append(piece.substr(0, room));
      },
      kReadChunk);
}

bool Service::AwaitOutput(Reading& reading) {
  // Only its standard output counts as a sign of life: a running service
  // pings every second there, and the version comes first.
  const milliseconds bound = reading.announced ? bounds_.silence : bounds_.handshake;
  const auto left = reading.heard + bound - Clock::now();
  if (left <= Clock::duration::zero()) {
    reading.silent = true;
    if (reading.announced) {
      reading.failure = "esbuild stopped answering: nothing heard from it for " +
                        base::FormatDuration(bounds_.silence);
    }
    return false;
  }
  // Rounded up, so a wait never ends just short of the bound and spins.
  const auto wait = std::chrono::ceil<milliseconds>(left).count();
  pollfd fds[3] = {{stdout_.get(), POLLIN, 0},
                   {reading.stderr_open ? stderr_.get() : -1, POLLIN, 0},
                   {wake_read_.get(), POLLIN, 0}};
  if (::poll(fds, 3, static_cast<int>(std::min<int64_t>(wait, INT_MAX))) < 0) {
    if (errno == EINTR) return true;  // the bound is checked again
    reading.failure = "poll: " + ErrnoText(errno);
    return false;
  }
  if (fds[2].revents != 0) reading.woken = true;
  if (fds[1].revents != 0) ReadStderr(reading);
  if (fds[0].revents != 0) {
    reading.stdout_open = base::ReadAvailable(
        stdout_.get(),
        [&](std::string_view piece) {
          reading.frames.Append(piece);
          if (!reading.announced && reading.opening.size() < kOpeningShown) {
            reading.opening.append(piece.substr(0, kOpeningShown - reading.opening.size()));
          }
          reading.heard = Clock::now();
          last_heard_ = reading.heard.time_since_epoch().count();
        },
        kReadChunk);
  }
  return true;
}

void Service::TakeFrames(Reading& reading) {
  std::string payload;
  while (reading.failure.empty()) {
    const FrameSplitter::Split split = reading.frames.Next(payload);
    if (split == FrameSplitter::Split::kIncomplete) return;
    if (split == FrameSplitter::Split::kTooLarge) {
      const std::string size = std::to_string(reading.frames.refused_size());
      reading.failure = reading.announced
                            ? "esbuild sent a frame of " + size + " bytes, over the limit of " +
                                  std::to_string(bounds_.max_frame) + " bytes"
                            : "its first frame claims " + size +
                                  " bytes, more than a version takes (" +
                                  std::to_string(kMaxVersionFrame) +
                                  " at most); its output began " + base::Quote(reading.opening);
      return;
    }
    bool first;
    {
      std::lock_guard lock(mutex_);
      first = !version_.has_value();
      if (first) version_ = payload;
    }
    if (first) {
      reading.announced = true;
      reading.frames.set_max_payload(bounds_.max_frame);
      changed_.notify_all();
      continue;
    }
    Packet packet;
    if (base::Status decoded = DecodePacket(payload, &packet); !decoded.ok()) {
      reading.failure = "esbuild sent a malformed packet: " + decoded.message();
    } else if (packet.is_request) {
      HandleRequest(packet);
    } else {
      {
        std::lock_guard lock(mutex_);
        auto call = calls_.find(packet.id);
        if (call == calls_.end()) {
          // Kept, it would stay until the process ended, however many came.
          reading.failure = "esbuild answered request " + std::to_string(packet.id) +
                            ", which no call is waiting for";
          continue;
        }
        call->second = std::move(packet.value);
      }
      changed_.notify_all();
    }
  }
}

int Service::EndProcess(Reading& reading) {
  // Waits are without reaping, so the pid can't be reused while it might still
  // be signalled; the reap itself happens under the lock.
  siginfo_t info{};
  if (!reading.failure.empty() || reading.woken || reading.silent) {
    // A process that broke the protocol, went silent or was asked to stop is
    // of no use: end it. SIGKILL also ends a stopped process. What it wrote to
    // standard error before is in the pipe by the time it has exited; waiting
    // for the pipe to close could take long, since a child of the process may
    // hold it open.
    ::kill(pid_, SIGKILL);
    base::RetryOnInterrupt([&] { return ::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT); });
    if (reading.stderr_open) ReadStderr(reading);
  } else {
    // One that closed its output is ending anyway; it gets a moment first, and
    // its last words on standard error come before it exits.
    const auto deadline = Clock::now() + kExitGrace;
    while (reading.stderr_open) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd ready{stderr_.get(), POLLIN, 0};
      if (base::RetryOnInterrupt([&] { return ::poll(&ready, 1, static_cast<int>(left)); }) <= 0) {
        break;
      }
      ReadStderr(reading);
    }
    bool exited = false;
    while (!exited && Clock::now() < deadline + kExitGrace) {
      info.si_pid = 0;
      if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
        exited = true;
      } else {
        std::this_thread::sleep_for(milliseconds(10));
      }
    }
    if (!exited) ::kill(pid_, SIGKILL);
  }
  int status = 0;
  base::RetryOnInterrupt([&] { return ::waitpid(pid_, &status, 0); });
  return status;
}

void Service::HandleRequest(const Packet& request) {
  const Value* command = request.value.Find("command");
  Value reply;
  if (command && command->kind == Value::Kind::kString && command->text == "ping") {
    reply = Value::Map({});
  } else {
    std::string name = command && command->kind == Value::Kind::kString ? command->text : "";
    reply = ErrorReply("Invalid command: " + name);
  }
  Write(EncodePacket({request.id, false, reply}));
}

std::string Service::EndedText() const {
  std::string text = "(" + exit_text_ + ")";
  std::string said = Trimmed(stderr_text_);
  if (!said.empty()) text += ": " + said;
  return text;
}

}  // namespace esbuild
