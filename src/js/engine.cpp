#include "js/engine.h"

#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/ValueArray.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "base/quote.h"
#include "js/bound_text.h"
#include "js/build_id.h"
#include "js/compat.h"
#include "js/engine_thread.h"
#include "js/exception_text.h"
#include "js/watchdog.h"

namespace js::engine {
namespace {

// Dropped realms are only reclaimed by a collection; a full one every few
// evaluations keeps memory flat at a small cost per source.
constexpr int kEvaluationsPerCollection = 8;

const JSClass kGlobalClass = {
    "global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// The engine reports an exception that escapes a promise job through this
// hook, and requires one. Such exceptions are no failure of the script.
class JobEnvironment final : public js::ScriptEnvironmentPreparer {
 public:
  explicit JobEnvironment(JSContext* cx) : cx_(cx) {}
  void invoke(JS::HandleObject global, Closure& closure) override {
    JSAutoRealm realm(cx_, global);
    closure(cx_);
    JS_ClearPendingException(cx_);
  }

 private:
  JSContext* cx_;
};

// The one context of the process, made on first use. The program itself ends
// through _exit, but a normal exit (the tests') runs the library's static
// destructors, which abort while the engine's helper threads still wait on
// their locks: so an exit handler shuts the engine down first, on its thread.
struct Engine {
  JSContext* cx = nullptr;
  std::optional<JobEnvironment> jobs;
  // Every evaluation's realm is made in this global's zone: a realm in an
  // existing zone is about ten times cheaper to make than one with a zone.
  JS::PersistentRootedObject zone_anchor;
  int since_collection = 0;
  std::string failure;  // why there is no engine

  // The evaluation in progress and the bounds it runs under; the context's
  // heap limit is set from it.
  ConfigLimits limits;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // while one runs
  bool timed_out = false;
  // Set by the engine's hooks, which run on this thread (though nothing in
  // the engine promises that for the out-of-memory one).
  std::atomic<bool> out_of_memory = false;
  uint32_t stopped_line = 0;  // where the interrupt stopped the script; 0: unknown
  uint32_t stopped_column = 0;
  // Told when the pass begins reading the result (see EvaluateOnEngineThread).
  const std::function<void()>* reading_result = nullptr;
};

Engine& TheEngine() {
  static Engine& engine = *new Engine;  // immortal: the exit handler may need it
  return engine;
}

void ShutDown(Engine& engine) {
  if (!engine.cx) return;
  engine.zone_anchor.reset();
  JS_DestroyContext(engine.cx);
  engine.cx = nullptr;
  JS_ShutDown();
  engine.failure = "the ECMAScript engine has been shut down";
}

void ShutDownAtExit() {
  // At exit nobody is left to tell that the engine could not be shut down.
  RunOnEngineThread([] { ShutDown(TheEngine()); }).IgnoreError();
}

// Called on the interpreter thread whenever the engine handles an interrupt:
// the watchdog's request once the time is up, the memory hooks' below, and
// requests of the engine's own, which must go on undisturbed. False ends the
// running code as an uncatchable error: no catch or finally block runs.
bool OnInterrupt(JSContext* cx) {
  Engine& engine = TheEngine();
  if (!engine.deadline) return true;  // a request left over from the last evaluation
  if (!engine.timed_out && !engine.out_of_memory) {
    if (WatchdogFoundMemoryOver()) {
      engine.out_of_memory = true;
    } else if (std::chrono::steady_clock::now() >= *engine.deadline) {
      engine.timed_out = true;
    } else {
      return true;
    }
  }
  if (engine.stopped_line == 0) {
    // The place goes to the user, who needs to know which loop never ends:
    // in the script itself, where the source map leads to the author's file,
    // not in code it made while it ran (eval, new Function).
    uint32_t line = 0;
    uint32_t column = 0;
    JS::RootedObject stack(cx);
    // The innermost script, when it is the configuration's own, needs no
    // memory (which may have run out); else the stack is walked down to it.
    if (!compat::ScriptedCallerPlace(cx, kScriptName, line, column) &&
        !(JS::CaptureCurrentStack(cx, &stack) && stack &&
          ScriptPlaceOnStack(cx, stack, &line, &column))) {
      line = 0;
    }
    JS_ClearPendingException(cx);
    if (line > 0) {
      engine.stopped_line = line;
      engine.stopped_column = column;
    }
  }
  // Ending the running code leaves the rest of the evaluation to run: the
  // promise jobs still queued, the getters JSON.stringify has yet to call.
  // Asking again at once ends each of them at its first check too.
  JS_RequestInterruptCallback(cx);
  return false;
}

// An allocation failed. The script gets an exception it may well catch (a
// loop that catches everything and tries again), so it is also stopped.
void OnOutOfMemory(JSContext* cx, void* data) {
  static_cast<Engine*>(data)->out_of_memory = true;
  JS_RequestInterruptCallback(cx);
}

// The engine seldom fails an allocation at its heap limit: the young objects
// a script makes are moved into the heap whatever its size, and near the
// limit every allocation starts a full collection, so a script that keeps
// what it allocates crawls on at the limit instead. A collection that ends
// with the heap still this full means the script's live data no longer fits.
constexpr uint32_t HeapFullBytes(uint32_t limit) { return limit / 8 * 7; }

void OnGarbageCollection(JSContext* cx, JSGCStatus status, JS::GCReason, void* data) {
  auto& engine = *static_cast<Engine*>(data);
  if (status != JSGC_END || !engine.deadline || engine.out_of_memory) return;
  if (JS_GetGCParameter(cx, JSGC_BYTES) > HeapFullBytes(engine.limits.memory_bytes)) {
    engine.out_of_memory = true;
    JS_RequestInterruptCallback(cx);
  }
}

bool Start(Engine& engine) {
  JS::SetProcessBuildIdOp(LibraryBuildId);
  if (!JS_Init()) {
    engine.failure = "the ECMAScript engine could not be initialised";
    return false;
  }
  JSContext* cx = JS_NewContext(engine.limits.memory_bytes);
  if (!cx) {
    engine.failure = "the ECMAScript engine could not create its context";
    return false;
  }
  JS_SetNativeStackQuota(cx, kScriptStackQuota);
  JS::SetOutOfMemoryCallback(cx, OnOutOfMemory, &engine);
  JS_SetGCCallback(cx, OnGarbageCollection, &engine);
  JS::ContextOptionsRef(cx).setWasm(false);  // no ECMAScript built-in
  engine.jobs.emplace(cx);
  engine.cx = cx;
  // A cache the library does not accept (another build of it) is ignored
  // and the code parsed instead.
  const JS::SelfHostedCache self_hosted(kSelfHostedCache, kSelfHostedCacheSize);
  if (!js::UseInternalJobQueues(cx) || !JS::InitSelfHostedCode(cx, self_hosted)) {
    ShutDown(engine);
    engine.failure = "the ECMAScript engine could not load its built-ins";
    return false;
  }
  js::SetScriptEnvironmentPreparer(cx, &*engine.jobs);
  if (!JS_AddInterruptCallback(cx, OnInterrupt)) {
    ShutDown(engine);
    engine.failure = "the ECMAScript engine could not install its interrupt callback";
    return false;
  }
  {
    JS::RealmOptions options;
    JS::RootedObject anchor(
        cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::DontFireOnNewGlobalHook, options));
    if (anchor) engine.zone_anchor.init(cx, anchor);
  }
  if (!engine.zone_anchor.initialized()) {
    ShutDown(engine);
    engine.failure = "the ECMAScript engine could not create a realm";
    return false;
  }
  std::atexit(ShutDownAtExit);
  return true;
}

// The engine, started on first use (once: it cannot be initialised again).
Engine& StartedEngine() {
  Engine& engine = TheEngine();
  static bool started = false;
  if (!started) {
    started = true;
    Start(engine);
  }
  return engine;
}

// Invalid bytes (a folder name need not be UTF-8) become U+FFFD, which the
// engine's UTF-8 reader would otherwise refuse.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    bool valid = true;
    char32_t c = base::DecodeUtf8(text, pos, valid);
    base::AppendUtf8(out, c);
  }
  return out;
}

ConfigResult Result(ConfigOutcome outcome, std::string text) {
  return ConfigResult{outcome, std::move(text)};
}

ConfigResult Result(ConfigOutcome outcome, ErrorText error) {
  return ConfigResult{outcome, std::move(error.text), error.line, error.column};
}

// The bound the evaluation went past; nullopt while it is within both.
std::optional<Bound> BoundHit(const Engine& engine) {
  if (engine.timed_out) return Bound::kTime;
  if (engine.out_of_memory) return Bound::kMemory;
  return std::nullopt;
}

// Whether the code run so far stayed within the evaluation's bounds: kOk
// with no text when it did, else the failure with `outcome`, whatever
// exception (or none) the code that was running was left with.
ConfigResult CheckBounds(Engine& engine, ConfigOutcome outcome) {
  const std::optional<Bound> bound = BoundHit(engine);
  if (!bound) return Result(ConfigOutcome::kOk, std::string());
  JS_ClearPendingException(engine.cx);
  const uint32_t line = engine.stopped_line;
  const uint32_t column = engine.stopped_column;
  return ConfigResult{outcome, WithPlace(StoppedText(*bound, engine.limits), line, column), line,
                      column};
}

bool Failed(const ConfigResult& result) { return result.outcome != ConfigOutcome::kOk; }

// The failure of the code that just ran: past a bound, or the exception it
// raised.
ConfigResult Failure(Engine& engine, ConfigOutcome outcome, ErrorPhase phase) {
  if (ConfigResult within = CheckBounds(engine, outcome); Failed(within)) return within;
  ErrorText error = TakePendingExceptionText(engine.cx, phase);
  // The thrown value's own string conversion went past a bound: say which.
  if (const std::optional<Bound> bound = BoundHit(engine); bound && error.conversion_stopped) {
    error.text = WithPlace(
        "uncaught exception: an object whose string conversion " + BoundText(*bound, engine.limits),
        error.line, error.column);
  }
  return Result(outcome, std::move(error));
}

// Reads obj[name] and converts it to an object: kOk with no text, or why
// there is none. A getter that throws means no metadata (kSkipped); one that
// runs past a bound fails.
ConfigResult ReadObject(Engine& engine, JS::HandleObject obj, const char* name, const char* label,
                        JS::MutableHandleObject out) {
  JSContext* cx = engine.cx;
  JS::RootedValue value(cx);
  if (!JS_GetProperty(cx, obj, name, &value)) {
    if (ConfigResult within = CheckBounds(engine, ConfigOutcome::kSerializeFailed);
        Failed(within)) {
      return within;
    }
    return Result(ConfigOutcome::kSkipped, TakePendingExceptionText(cx, ErrorPhase::kRun));
  }
  if (value.isUndefined())
    return Result(ConfigOutcome::kSkipped, std::string(label) + " is undefined");
  if (value.isNull()) return Result(ConfigOutcome::kSkipped, std::string(label) + " is null");
  if (!JS_ValueToObject(cx, value, out) || !out) {
    if (ConfigResult within = CheckBounds(engine, ConfigOutcome::kSerializeFailed);
        Failed(within)) {
      return within;
    }
    return Result(ConfigOutcome::kSkipped, TakePendingExceptionText(cx, ErrorPhase::kRun));
  }
  return Result(ConfigOutcome::kOk, std::string());
}

// obj.id = source_id as strict-mode code assigns: setters run, and a refusal
// (frozen object, read-only id, throwing setter) leaves the object as it is.
void AssignId(JSContext* cx, JS::HandleObject obj, std::string_view source_id) {
  std::string utf8 = ValidUtf8(source_id);
  JS::RootedString value(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(utf8.data(), utf8.size())));
  JS::RootedString name(cx, JS_AtomizeString(cx, "id"));
  JS::RootedId key(cx);
  if (!value || !name || !JS_StringToId(cx, name, &key)) {
    JS_ClearPendingException(cx);
    return;
  }
  JS::RootedValue new_value(cx, JS::StringValue(value));
  JS::RootedValue receiver(cx, JS::ObjectValue(*obj));
  JS::ObjectOpResult result;
  // A false result is the TypeError strict code would throw; it is dropped
  // all the same.
  if (!JS_ForwardSetPropertyTo(cx, obj, key, new_value, receiver, result)) {
    JS_ClearPendingException(cx);
  }
}

ConfigResult RunInRealm(Engine& engine, JS::HandleObject global, std::string_view script,
                        std::string_view source_id) {
  JSContext* cx = engine.cx;
  // The realm's own JSON.stringify, taken before the script can replace it.
  JS::RootedValue json(cx);
  JS::RootedValue stringify(cx);
  if (!JS_GetProperty(cx, global, "JSON", &json) || !json.isObject()) {
    return Failure(engine, ConfigOutcome::kScriptFailed, ErrorPhase::kRun);
  }
  JS::RootedObject json_object(cx, &json.toObject());
  if (!JS_GetProperty(cx, json_object, "stringify", &stringify)) {
    return Failure(engine, ConfigOutcome::kScriptFailed, ErrorPhase::kRun);
  }

  JS::CompileOptions options(cx);
  options.setFileAndLine(kScriptName, 1);
  JS::SourceText<mozilla::Utf8Unit> source;
  if (!source.init(cx, script.data(), script.size(), JS::SourceOwnership::Borrowed)) {
    return Failure(engine, ConfigOutcome::kScriptFailed, ErrorPhase::kRun);
  }
  JS::RootedScript compiled(cx, JS::Compile(cx, options, source));
  if (!compiled) return Failure(engine, ConfigOutcome::kScriptFailed, ErrorPhase::kCompile);
  JS::RootedValue completion(cx);
  if (!JS_ExecuteScript(cx, compiled, &completion)) {
    return Failure(engine, ConfigOutcome::kScriptFailed, ErrorPhase::kRun);
  }
  // Promise jobs the script queued run now, as a host runs them once a
  // script has finished. An exception escaping a job is no failure, but a
  // job that goes past a bound is.
  js::RunJobs(cx);
  if (ConfigResult within = CheckBounds(engine, ConfigOutcome::kScriptFailed); Failed(within)) {
    return within;
  }

  // From here on the pass reads the result: a bound hit fails serialisation.
  if (engine.reading_result && *engine.reading_result) (*engine.reading_result)();
  JS::RootedObject exports(cx);
  if (ConfigResult read = ReadObject(engine, global, "global", "global", &exports); Failed(read)) {
    return read;
  }
  JS::RootedObject metadata(cx);
  if (ConfigResult read = ReadObject(engine, exports, "default", "default export", &metadata);
      Failed(read)) {
    return read;
  }

  AssignId(cx, metadata, source_id);
  if (ConfigResult within = CheckBounds(engine, ConfigOutcome::kSerializeFailed); Failed(within)) {
    return within;
  }

  JS::RootedValueArray<1> args(cx);
  args[0].setObject(*metadata);
  JS::RootedValue text(cx);
  if (!JS_CallFunctionValue(cx, json_object, stringify, args, &text)) {
    return Failure(engine, ConfigOutcome::kSerializeFailed, ErrorPhase::kRun);
  }
  // A toJSON or getter that caught its own running out of memory.
  if (ConfigResult within = CheckBounds(engine, ConfigOutcome::kSerializeFailed); Failed(within)) {
    return within;
  }
  // JSON.stringify gives undefined for a function, or for a toJSON that
  // returns undefined, a function or a symbol.
  if (!text.isString()) return Result(ConfigOutcome::kOk, "null");
  JS::RootedString str(cx, text.toString());
  return Result(ConfigOutcome::kOk, StringToUtf8(cx, str));
}

ConfigResult EvaluateInFreshRealm(Engine& engine, std::string_view script,
                                  std::string_view source_id) {
  JSContext* cx = engine.cx;
  JS::RealmOptions options;
  // Every built-in of the language, including those the engine keeps behind
  // options (shared memory, weak references), and the clearer error texts.
  options.creationOptions().setNewCompartmentInExistingZone(engine.zone_anchor);
  compat::EnableEveryBuiltin(options.creationOptions());
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::DontFireOnNewGlobalHook, options));
  if (!global) return Failure(engine, ConfigOutcome::kScriptFailed, ErrorPhase::kRun);
  JSAutoRealm in_realm(cx, global);
  // Only the ECMAScript built-ins: the engine's own extras go.
  if (!JS::InitRealmStandardClasses(cx) || !JS_DeleteProperty(cx, global, "InternalError") ||
      !JS_DeleteProperty(cx, global, "WebAssembly")) {
    return Failure(engine, ConfigOutcome::kScriptFailed, ErrorPhase::kRun);
  }
  ConfigResult result = RunInRealm(engine, global, script, source_id);
  // Whatever getters, setters or toJSON queued runs too, so no job outlives
  // its realm. Going past a bound there fails a result that had not failed
  // yet; an earlier failure is the one to report.
  js::RunJobs(cx);
  if (result.outcome == ConfigOutcome::kOk || result.outcome == ConfigOutcome::kSkipped) {
    if (ConfigResult within = CheckBounds(engine, ConfigOutcome::kSerializeFailed);
        Failed(within)) {
      result = std::move(within);
    }
  }
  JS_ClearPendingException(cx);
  return result;
}

// Sets the evaluation's bounds up: the heap limit on the context, the
// deadline for the interrupt callback and the watchdog that enforces it.
void SetBounds(Engine& engine, const ConfigLimits& limits) {
  if (engine.limits.memory_bytes != limits.memory_bytes) {
    JS_SetGCParameter(engine.cx, JSGC_MAX_BYTES, limits.memory_bytes);
  }
  engine.limits = limits;
  engine.timed_out = false;
  engine.stopped_line = 0;
  engine.stopped_column = 0;
  engine.out_of_memory = false;
  engine.deadline = std::chrono::steady_clock::now() + limits.time;
  ArmWatchdog(engine.cx, *engine.deadline, limits.memory_bytes);
}

// Takes the deadline down so that nothing of this evaluation reaches the
// next: with it gone the interrupt callback lets everything run, and a check
// here consumes any request still pending (the watchdog's last, or the one
// the callback makes for itself).
void Unbound(Engine& engine) {
  DisarmWatchdog();
  engine.deadline.reset();
  JSAutoRealm in_anchor(engine.cx, engine.zone_anchor);  // the check runs hooks that need a realm
  if (!JS_CheckForInterrupt(engine.cx)) JS_ClearPendingException(engine.cx);
}

}  // namespace

ConfigResult EvaluateOnEngineThread(std::string_view script, std::string_view source_id,
                                    const ConfigLimits& limits,
                                    const std::function<void()>& reading_result) {
  Engine& engine = StartedEngine();
  if (!engine.cx) return Result(ConfigOutcome::kScriptFailed, engine.failure);
  SetBounds(engine, limits);
  engine.reading_result = &reading_result;
  ConfigResult result = EvaluateInFreshRealm(engine, script, source_id);
  engine.reading_result = nullptr;
  Unbound(engine);
  // WeakRef targets are kept alive until the host says the job is over.
  JS::ClearKeptObjects(engine.cx);
  if (engine.out_of_memory || engine.timed_out) {
    // The heap may be full of what the script left: it goes now, and its
    // emptied chunks back to the system, before the next source needs room.
    engine.since_collection = 0;
    JS::PrepareForFullGC(engine.cx);
    JS::NonIncrementalGC(engine.cx, JS::GCOptions::Shrink, JS::GCReason::API);
  } else if (++engine.since_collection >= kEvaluationsPerCollection) {
    engine.since_collection = 0;
    JS_GC(engine.cx);
  }
  return result;
}

}  // namespace js::engine
