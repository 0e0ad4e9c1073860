/*
 * Starts programs as child processes with all three standard streams piped, and gives tests
 * temporary folders and a view of running children. Spawn does the fork and exec for both styles
 * of use: Run polls the pipes in the calling thread until both outputs end, while ChildProcess
 * leaves reading to a background thread. That thread appends to the captured strings under a
 * mutex, and the waiting methods look at them under the same lock. The exit state is touched by
 * the calling thread alone, so it has no lock.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// In each pair index 0 is the read end and 1 the write end, so the parent keeps in[1], out[0] and
// err[0].
struct Pipes {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
};

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::vector<std::string>& env, Pipes& p) {
  // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of a
  // write end would hold back end of file. The dup2 copies made in the child lack the flag, so its
  // streams 0 to 2 survive execve.
  if (pipe2(p.in, O_CLOEXEC) != 0 || pipe2(p.out, O_CLOEXEC) != 0 || pipe2(p.err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_storage;
  argv_storage.push_back(program);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once the storage is complete, since a growing vector would move its
  // strings. The arrays are also built before fork, leaving the child little to do before execve.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; *e; ++e) env_storage.emplace_back(*e);
  env_storage.insert(env_storage.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(p.in[0], 0);
    dup2(p.out[1], 1);
    dup2(p.err[1], 2);
    // The child leads its own process group, so a kill of -pid also reaches whatever it started
    // and left in that group.
    setpgid(0, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    // execve returns only on failure. _exit skips the exit handlers and buffered output copied
    // from the parent; 127 marks a program that could not start, 126 a folder that could not be
    // entered.
    _exit(127);
  }
  // The parent must drop the child's ends: with its own copy of out[1] open, reading out[0] would
  // never reach end of file.
  close(p.in[0]);
  close(p.out[1]);
  close(p.err[1]);
  return pid;
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

// Counts matches that do not overlap: "aa" occurs twice in "aaaa" and once in "aaa". An empty
// needle would match at the same position forever, hence the early 0.
int CountOccurrences(const std::string& haystack, const std::string& needle) {
  if (needle.empty()) return 0;
  int count = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

// The setting holds for the whole process and passes through execve, so spawned programs start
// with SIGPIPE ignored too.
bool IgnoreSigpipe() {
  signal(SIGPIPE, SIG_IGN);
  return true;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  IgnoreSigpipe();
  Pipes p;
  pid_t pid = Spawn(program, args, options.cwd, options.env, p);
  RunResult result;
  size_t written = 0;
  int in_fd = p.in[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could stall while the child itself waits for its full
    // output pipe to be read.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int out_fd = p.out[0], err_fd = p.err[0];
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The group is killed first, then the pid itself, in case the child has not yet reached
      // setpgid.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // Waits at most a second per round, then the deadline is checked again.
    if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long>(left.count(), 1000))) <
        0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Any event counts, not just readable data: a hang-up must lead to the read that returns 0
      // and closes the descriptor.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing tells the child its input is complete. A failed write, such as EPIPE after the
        // child closed its input, ends feeding but not capturing.
        if (w < 0 || written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      std::string& target = fds[i].fd == out_fd ? result.out : result.err;
      if (r > 0) {
        target.append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int raw = 0;
  waitpid(pid, &raw, 0);
  // The clock decides before the exit code does: an end at or past the deadline reports -1.
  result.status = std::chrono::steady_clock::now() >= deadline ? -1 : DecodeStatus(raw);
  return result;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd) {
  IgnoreSigpipe();
  Pipes p;
  pid_ = Spawn(program, args, cwd, {}, p);
  stdin_fd_ = p.in[1];
  int out_fd = p.out[0], err_fd = p.err[0];
  // Reads all the time, so the child cannot block on a full pipe while a test does something else.
  // The captured out_fd stays fixed to tell the streams apart; fds_open records which are still
  // open.
  reader_ = std::thread([this, out_fd, err_fd] {
    int fds_open[2] = {out_fd, err_fd};
    while (fds_open[0] >= 0 || fds_open[1] >= 0) {
      pollfd fds[2];
      int n = 0;
      for (int fd : fds_open)
        if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
      if (poll(fds, static_cast<nfds_t>(n), 1000) < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        char buffer[65536];
        ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
        if (r > 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          (fds[i].fd == out_fd ? out_ : err_).append(buffer, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
          close(fds[i].fd);
          (fds[i].fd == out_fd ? fds_open[0] : fds_open[1]) = -1;
        }
      }
    }
  });
}

ChildProcess::~ChildProcess() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (!exited_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
  // The thread uses mutex_, out_ and err_, so it must end before they are destroyed.
  if (reader_.joinable()) reader_.join();
}

// Blocks while the pipe is full. Any error but EINTR drops the rest silently, as when the child is
// gone or CloseInput came first.
void ChildProcess::WriteInput(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(stdin_fd_, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(w);
  }
}

void ChildProcess::CloseInput() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

// Polls about every 10 ms. `stream` points at out_ or err_, so it is read only under the lock,
// which is released before sleeping to let the reader append.
bool ChildProcess::WaitFor(const std::string* stream, const std::string& needle, int count,
                           std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (CountOccurrences(*stream, needle) >= count) return true;
    }
    if (!exited_) {
      int raw = 0;
      // With WNOHANG the call returns 0 while the child runs. Reaping succeeds once, so the status
      // is kept for Wait.
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        exited_ = true;
        status_ = DecodeStatus(raw);
      }
    } else {
      // Give the reader a moment to drain what the process wrote last.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> lock(mutex_);
      return CountOccurrences(*stream, needle) >= count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool ChildProcess::WaitForErr(const std::string& needle, int count,
                              std::chrono::milliseconds timeout) {
  return WaitFor(&err_, needle, count, timeout);
}

bool ChildProcess::WaitForOut(const std::string& needle, int count,
                              std::chrono::milliseconds timeout) {
  return WaitFor(&out_, needle, count, timeout);
}

std::string ChildProcess::Out() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ChildProcess::Err() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

// May be called again after the end: the loop and the join are skipped and the same result comes
// back. On timeout the status is -1, but output captured so far is still returned.
RunResult ChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_ && std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      exited_ = true;
      status_ = DecodeStatus(raw);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    exited_ = true;
    status_ = -1;
  }
  // The join lets the reader reach end of file on both pipes, so the copies below are complete.
  if (reader_.joinable()) reader_.join();
  RunResult result;
  result.status = status_;
  std::lock_guard<std::mutex> lock(mutex_);
  result.out = out_;
  result.err = err_;
  return result;
}

void ChildProcess::Kill(int signal_number) { kill(pid_, signal_number); }

// Gives one entry per line, blank ones included, so positions match the input. A bare "ready"
// becomes "<not a log line> ready".
std::vector<std::string> LogMessages(const std::string& err) {
  static const std::regex kLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$)");
  std::vector<std::string> messages;
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    messages.push_back(std::regex_match(line, m, kLine) ? m[1].str() : "<not a log line> " + line);
  }
  return messages;
}

std::string ProgramPath() { return QM_PROGRAM_PATH; }

std::vector<Child> RunningChildren() {
  std::vector<Child> running;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (name) state parent ...: the name may hold anything but ")".
    const size_t after_name = line.rfind(')');
    // A process that ended during the scan leaves the line empty and is skipped here.
    if (after_name == std::string::npos) continue;
    std::istringstream rest(line.substr(after_name + 1));
    char state = 0;
    pid_t parent = 0;
    // For "42 (my prog) S 7 ..." the rest is " S 7 ...", giving state S and parent 7.
    rest >> state >> parent;
    if (parent != ::getpid() || state == 'Z') continue;
    std::ifstream command_line(entry.path() / "cmdline");
    running.push_back({std::stoi(name), std::string(std::istreambuf_iterator<char>(command_line),
                                                    std::istreambuf_iterator<char>())});
  }
  return running;
}

std::string FixtureNodeModules() { return QM_FIXTURE_NODE_MODULES; }

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qm-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` then holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away so the removal succeeds.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows links, so links are left out to spare targets outside the
    // folder, such as the linked node_modules. A folder is opened up before the iterator steps
    // into it.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string& relative, const std::string& content) const {
  fs::path full = fs::path(path_) / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempDir::Read(const std::string& relative) const {
  return ReadFile(path_ + "/" + relative);
}

bool TempDir::Exists(const std::string& relative) const {
  std::error_code ec;
  // Looks at the link itself, so a dangling link exists; an error counts as absent.
  return fs::exists(fs::symlink_status(fs::path(path_) / relative, ec));
}

void TempDir::WriteSource(const std::string& name, const std::string& config,
                          const std::string& main) const {
  Write("src/" + name + "/main.ts", main);
  Write("src/" + name + "/qmconfig.ts", config);
}

// Throws if node_modules is already there, so call it once per folder.
void TempDir::LinkNodeModules() const {
  fs::create_directory_symlink(FixtureNodeModules(), fs::path(path_) / "node_modules");
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
