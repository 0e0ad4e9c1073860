#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "esbuild/bounds.h"

namespace esbuild {

class Service;

struct EntryPoint {
  std::string input;        // the file to bundle
  std::string output_name;  // output path below the outdir without extension; empty: derived
};

// One build, in the bundler's own terms. Everything the request needs is here;
// the rest of the request is fixed (no stdin input, no incremental context).
struct BuildOptions {
  std::vector<EntryPoint> entries;
  // Command-line style settings: "--bundle", "--format=iife", "--outdir=/x",
  // "--inject:/x/shims.js", "--metafile", "--log-level=silent", ...
  std::vector<std::string> flags;
  bool write = true;            // false: outputs come back in BuildResult::output_files
  std::string abs_working_dir;  // must be absolute; empty means the service's own
};

// Where a message points in an input file, as the bundler's own command line
// shows it: the file relative to the build's working directory, the line
// counted from 1 and the column from 0.
struct Location {
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;
  std::string line_text = {};  // the whole line the column is in; empty when not given
};

struct Message {
  std::string text;
  std::optional<Location> location;
};

struct OutputFile {
  std::string path;  // absolute
  std::string contents;
};

struct BuildResult {
  std::vector<Message> errors;  // in the bundler's order
  std::vector<Message> warnings;
  std::vector<OutputFile> output_files;  // only when BuildOptions::write is false
  std::string metafile;                  // JSON text when "--metafile" was given
  // The build could not be run or its answer was lost: the binary is missing or
  // of another version, or the service died, went silent, broke the protocol
  // or gave no answer in time. `errors` then holds exactly one text saying so
  // (with what the binary printed).
  bool service_failed = false;
};

// The bundler version this program was built against; the binary must match.
std::string PinnedVersion();

// Where the binary ships: <dir of this executable>/../libexec/quillmere-cli/esbuild.
std::string BinaryBesideExecutable();

// Runs builds on one long-lived service process, started on the first build
// and kept for the later ones. A service that died or went silent is replaced
// by a fresh one at the next build. Builds may be asked for from several
// threads at once: they run side by side on the one service, each under a key
// of its own. No call waits on a process for longer than `bounds` allow.
class Client {
 public:
  explicit Client(std::string binary, std::string version = PinnedVersion(), Bounds bounds = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  BuildResult Build(const BuildOptions& options);

  // Makes sure a service runs and answers, starting one when none does, so a
  // caller can learn that builds are bound to fail before it changes anything.
  // Fails, with the text a failed build would carry, when it is not ready:
  // the binary is missing (with the path looked at), not executable, of
  // another version, announced no version in time, stopped answering, or
  // left the check unanswered for the answer bound.
  base::Status Check();

  const std::string& binary() const { return binary_; }

 private:
  // The running service, started when there is none. `fresh` tells whether
  // it was started just now.
  base::Status Acquire(std::shared_ptr<Service>* service, bool* fresh);
  // Forgets `service` after a call on it failed, unless it was replaced already.
  void Drop(const std::shared_ptr<Service>& service);

  const std::string binary_;
  const std::string version_;
  const Bounds bounds_;
  mutable std::mutex mutex_;
  // Shared with the builds in flight, so a build that sees the service fail
  // can drop it while another build still holds on to it.
  std::shared_ptr<Service> service_;
  uint32_t next_key_ = 0;
};

// The process-wide client on BinaryBesideExecutable(), with the answer bound
// from QM_BUNDLER_TIMEOUT when set. Made on first use and never destroyed: a
// build may still run on another thread while the program exits, and the
// service ends by itself when its input closes at exit.
Client& SharedClient();

}  // namespace esbuild
