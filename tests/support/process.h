#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;               // empty: the test's own working directory
  std::string input;             // written to standard input, which is then closed
  std::vector<std::string> env;  // extra NAME=value entries
  std::chrono::seconds timeout{120};
};

// Has a write to a pipe or socket whose reader has gone fail with EPIPE
// instead of ending the test program, as the program's main has it. A test
// file whose code under test writes to children or to clients calls it before
// its tests run, at namespace scope:
//   const bool kSigpipeIgnored = testsupport::IgnoreSigpipe();
// Returns true.
bool IgnoreSigpipe();

// Runs a program to its end and captures both streams. A program still running
// after the timeout is killed and reported with status -1.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// A program running in the background with piped streams, for long-running
// commands. The destructor kills it if it is still running.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void WriteInput(const std::string& text);
  void CloseInput();
  // Waits until the captured standard error holds `needle` `count` times;
  // false on timeout or when the process ended first.
  bool WaitForErr(const std::string& needle, int count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool WaitForOut(const std::string& needle, int count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::string Out();
  std::string Err();
  // Waits for the end and returns status and everything captured.
  RunResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void Kill(int signal_number);
  pid_t pid() const { return pid_; }

 private:
  bool WaitFor(const std::string* stream, const std::string& needle, int count,
               std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int status_ = -1;
  bool exited_ = false;
  std::mutex mutex_;
  std::string out_;
  std::string err_;
  std::thread reader_;
};

int CountOccurrences(const std::string& haystack, const std::string& needle);

// The messages of a program's log lines, without their date and time; a line
// that is not a log line comes back marked "<not a log line> ".
std::vector<std::string> LogMessages(const std::string& err);

// The built quillmere-cli program.
std::string ProgramPath();

// The processes this one started that still run (a zombie has ended), each
// with its command line (arguments joined by NUL bytes).
struct Child {
  pid_t pid = -1;
  std::string command_line;
};
std::vector<Child> RunningChildren();
// A node_modules folder with the packages fixture projects need (base64-js, ieee754).
std::string FixtureNodeModules();

// A fresh temporary folder, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the folder, creating its parents.
  void Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // Writes a source folder src/<name> with its main.ts and qmconfig.ts.
  void WriteSource(const std::string& name, const std::string& config,
                   const std::string& main = "export const ok = 1;\n") const;
  // Links node_modules in the folder to FixtureNodeModules().
  void LinkNodeModules() const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace testsupport
