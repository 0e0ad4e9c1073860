#include "esbuild/client.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/duration.h"
#include "base/log.h"
#include "base/path.h"
#include "base/quote.h"
#include "esbuild/packet.h"
#include "esbuild/service.h"

#ifndef QM_ESBUILD_VERSION
#error "QM_ESBUILD_VERSION must name the pinned bundler version"
#endif

namespace esbuild {

namespace {

Value Strings(const std::vector<std::string>& texts) {
  std::vector<Value> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(Value::String(text));
  return Value::Array(std::move(items));
}

// The request carries every key the binary reads: a missing one crashes it.
Value BuildRequest(const BuildOptions& options, uint32_t key) {
  std::vector<Value> entries;
  entries.reserve(options.entries.size());
  for (const EntryPoint& entry : options.entries) {
    entries.push_back(Value::Array({Value::String(entry.output_name), Value::String(entry.input)}));
  }
  return Value::Map({
      {"command", Value::String("build")},
      {"key", Value::Uint32(key)},
      {"entries", Value::Array(std::move(entries))},
      {"flags", Strings(options.flags)},
      {"write", Value::Bool(options.write)},
      {"stdinContents", Value::Null()},
      {"stdinResolveDir", Value::Null()},
      {"absWorkingDir", Value::String(options.abs_working_dir)},
      // No folders for bare imports besides node_modules; the key is needed all the same.
      {"nodePaths", Value::Array({})},
      {"context", Value::Bool(false)},
  });
}

bool IsText(const Value* value) {
  return value && (value->kind == Value::Kind::kString || value->kind == Value::Kind::kBytes);
}

bool IsUint32(const Value* value) { return value && value->kind == Value::Kind::kUint32; }

// A message's "location" is null or a map with "file", "line" and "column";
// one of another shape is left out rather than failing the whole answer.
// Its "lineText" is only shown, so a missing one costs nothing but the view.
std::optional<Location> ReadLocation(const Value* location) {
  if (!location || location->kind != Value::Kind::kMap) return std::nullopt;
  const Value* file = location->Find("file");
  const Value* line = location->Find("line");
  const Value* column = location->Find("column");
  if (!IsText(file) || !IsUint32(line) || !IsUint32(column)) return std::nullopt;
  Location read{file->text, line->number, column->number};
  if (const Value* line_text = location->Find("lineText"); IsText(line_text)) {
    read.line_text = line_text->text;
  }
  return read;
}

// Message lists: each message is a map whose "text" is what gets reported.
bool ReadMessages(const Value* list, std::vector<Message>& messages) {
  if (!list || list->kind == Value::Kind::kNull) return true;
  if (list->kind != Value::Kind::kArray) return false;
  for (const Value& message : list->items) {
    const Value* text = message.Find("text");
    if (!IsText(text)) return false;
    messages.push_back({text->text, ReadLocation(message.Find("location"))});
  }
  return true;
}

bool ReadOutputFiles(const Value* list, std::vector<OutputFile>& files) {
  if (!list || list->kind == Value::Kind::kNull) return true;
  if (list->kind != Value::Kind::kArray) return false;
  for (const Value& file : list->items) {
    const Value* path = file.Find("path");
    const Value* contents = file.Find("contents");
    if (!IsText(path) || !IsText(contents)) return false;
    files.push_back({path->text, contents->text});
  }
  return true;
}

// The cheapest request the service answers: formatting no messages. Its answer
// shows the service reads requests and replies.
Value ProbeRequest() {
  return Value::Map({
      {"command", Value::String("format-msgs")},
      {"messages", Value::Array({})},
      {"isWarning", Value::Bool(false)},
  });
}

BuildResult Failed(std::string text) {
  BuildResult result;
  result.errors.push_back({std::move(text), std::nullopt});
  result.service_failed = true;
  return result;
}

BuildResult ToResult(const Value& response) {
  BuildResult result;
  // A request the service refused as a whole comes back as one "error" text.
  if (const Value* error = response.Find("error"); IsText(error) && !error->text.empty()) {
    result.errors.push_back({error->text, std::nullopt});
    return result;
  }
  const Value* metafile = response.Find("metafile");
  if (response.kind != Value::Kind::kMap || !ReadMessages(response.Find("errors"), result.errors) ||
      !ReadMessages(response.Find("warnings"), result.warnings) ||
      !ReadOutputFiles(response.Find("outputFiles"), result.output_files) ||
      (metafile && metafile->kind != Value::Kind::kNull && !IsText(metafile))) {
    return Failed("esbuild answered the build with a response of an unexpected shape");
  }
  if (IsText(metafile)) result.metafile = metafile->text;
  return result;
}

}  // namespace

std::string PinnedVersion() { return QM_ESBUILD_VERSION; }

std::string BinaryBesideExecutable() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  return base::JoinPath({base::DirName(exe), "..", "libexec", "quillmere-cli", "esbuild"});
}

Client::Client(std::string binary, std::string version, Bounds bounds)
    : binary_(std::move(binary)), version_(std::move(version)), bounds_(bounds) {}

Client::~Client() = default;

base::Status Client::Acquire(std::shared_ptr<Service>* service, bool* fresh) {
  std::lock_guard lock(mutex_);
  *fresh = false;
  if (service_ && !service_->running()) service_.reset();
  if (!service_) {
    // Starting holds the lock: callers that come meanwhile wait for this
    // service rather than start one of their own. The wait is bounded by the
    // handshake bound.
    std::unique_ptr<Service> started;
    if (base::Status status = Service::Start(binary_, version_, bounds_, &started); !status.ok()) {
      return status;
    }
    service_ = std::move(started);
    *fresh = true;
  }
  *service = service_;
  return base::OkStatus();
}

void Client::Drop(const std::shared_ptr<Service>& service) {
  std::lock_guard lock(mutex_);
  if (service_ == service) service_.reset();
}

BuildResult Client::Build(const BuildOptions& options) {
  std::shared_ptr<Service> service;
  bool fresh;
  if (base::Status acquired = Acquire(&service, &fresh); !acquired.ok()) {
    return Failed(acquired.message());
  }
  uint32_t key;
  {
    std::lock_guard lock(mutex_);
    key = next_key_++;
  }
  Value response;
  if (base::Status called = service->Call(BuildRequest(options, key), "a build", &response);
      !called.ok()) {
    // The next build starts a fresh service.
    Drop(service);
    return Failed(called.message());
  }
  return ToResult(response);
}

base::Status Client::Check() {
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<Service> service;
    bool fresh;
    if (base::Status acquired = Acquire(&service, &fresh); !acquired.ok()) return acquired;
    Value response;
    base::Status called = service->Call(ProbeRequest(), "a readiness check", &response);
    if (called.ok()) return called;
    Drop(service);
    // A service that had run for a while may have failed for reasons of its
    // own; whether the bundler is usable is for a fresh one to say.
    if (fresh || attempt > 0) return called;
  }
}

namespace {

// The program's bounds. A QM_BUNDLER_TIMEOUT that can't be read is logged and
// left out, rather than ending the program: the default it falls back to is
// generous, and a typo in an environment variable should not stop a build. An
// empty one counts as unset, as the shell's `QM_BUNDLER_TIMEOUT= cmd` means.
Bounds ProgramBounds() {
  Bounds bounds;
  const char* seconds = std::getenv("QM_BUNDLER_TIMEOUT");
  if (seconds == nullptr || *seconds == '\0') return bounds;
  if (base::Status parsed = ParseAnswerBound(seconds, &bounds.answer); !parsed.ok()) {
    base::Log("bundler: ignoring QM_BUNDLER_TIMEOUT=" + base::Quote(seconds) + ": " +
              parsed.message() + "; the bundler gets the default " +
              base::FormatDuration(bounds.answer) + " per request");
  }
  return bounds;
}

}  // namespace

Client& SharedClient() {
  static Client& client = *new Client(BinaryBesideExecutable(), PinnedVersion(), ProgramBounds());
  return client;
}

}  // namespace esbuild
