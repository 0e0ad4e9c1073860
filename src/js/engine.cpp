#include "js/engine.h"

#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/ValueArray.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/quote.h"
#include "js/build_id.h"
#include "js/engine_thread.h"
#include "js/exception_text.h"

namespace js::engine {
namespace {

// Dropped realms are only reclaimed by a collection; a full one every few
// evaluations keeps memory flat at a small cost per source.
constexpr int kEvaluationsPerCollection = 8;

// The pass bounds neither time nor memory, so the heap may grow as far as the
// engine allows.
constexpr uint32_t kHeapMaxBytes = UINT32_MAX;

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
  JS::PersistentRootedObject zoneAnchor;
  int sinceCollection = 0;
  std::string failure;  // why there is no engine
};

Engine& TheEngine() {
  static Engine& engine = *new Engine;  // immortal: the exit handler may need it
  return engine;
}

void ShutDown(Engine& engine) {
  if (!engine.cx) return;
  engine.zoneAnchor.reset();
  JS_DestroyContext(engine.cx);
  engine.cx = nullptr;
  JS_ShutDown();
  engine.failure = "the ECMAScript engine has been shut down";
}

void ShutDownAtExit() {
  RunOnEngineThread([] { ShutDown(TheEngine()); });
}

bool Start(Engine& engine) {
  JS::SetProcessBuildIdOp(LibraryBuildId);
  if (!JS_Init()) {
    engine.failure = "the ECMAScript engine could not be initialised";
    return false;
  }
  JSContext* cx = JS_NewContext(kHeapMaxBytes);
  if (!cx) {
    engine.failure = "the ECMAScript engine could not create its context";
    return false;
  }
  JS_SetNativeStackQuota(cx, kScriptStackQuota);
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
  {
    JS::RealmOptions options;
    JS::RootedObject anchor(
        cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::DontFireOnNewGlobalHook, options));
    if (anchor) engine.zoneAnchor.init(cx, anchor);
  }
  if (!engine.zoneAnchor.initialized()) {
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

// Reads obj[name] and converts it to an object, or says why there is none.
std::optional<ConfigResult> ReadObject(JSContext* cx, JS::HandleObject obj, const char* name,
                                       const char* label, JS::MutableHandleObject out) {
  JS::RootedValue value(cx);
  if (!JS_GetProperty(cx, obj, name, &value)) {
    return Result(ConfigOutcome::Skipped, TakePendingExceptionText(cx, ErrorPhase::Run));
  }
  if (value.isUndefined())
    return Result(ConfigOutcome::Skipped, std::string(label) + " is undefined");
  if (value.isNull()) return Result(ConfigOutcome::Skipped, std::string(label) + " is null");
  if (!JS_ValueToObject(cx, value, out) || !out) {
    return Result(ConfigOutcome::Skipped, TakePendingExceptionText(cx, ErrorPhase::Run));
  }
  return std::nullopt;
}

// obj.id = sourceId as strict-mode code assigns: setters run, and a refusal
// (frozen object, read-only id, throwing setter) leaves the object as it is.
void AssignId(JSContext* cx, JS::HandleObject obj, std::string_view sourceId) {
  std::string utf8 = ValidUtf8(sourceId);
  JS::RootedString value(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(utf8.data(), utf8.size())));
  JS::RootedString name(cx, JS_AtomizeString(cx, "id"));
  JS::RootedId key(cx);
  if (!value || !name || !JS_StringToId(cx, name, &key)) {
    JS_ClearPendingException(cx);
    return;
  }
  JS::RootedValue newValue(cx, JS::StringValue(value));
  JS::RootedValue receiver(cx, JS::ObjectValue(*obj));
  JS::ObjectOpResult result;
  // A false result is the TypeError strict code would throw; it is dropped
  // all the same.
  if (!JS_ForwardSetPropertyTo(cx, obj, key, newValue, receiver, result)) {
    JS_ClearPendingException(cx);
  }
}

ConfigResult RunInRealm(JSContext* cx, JS::HandleObject global, std::string_view script,
                        std::string_view sourceId) {
  // The realm's own JSON.stringify, taken before the script can replace it.
  JS::RootedValue json(cx);
  JS::RootedValue stringify(cx);
  if (!JS_GetProperty(cx, global, "JSON", &json) || !json.isObject()) {
    return Result(ConfigOutcome::ScriptFailed, TakePendingExceptionText(cx, ErrorPhase::Run));
  }
  JS::RootedObject jsonObject(cx, &json.toObject());
  if (!JS_GetProperty(cx, jsonObject, "stringify", &stringify)) {
    return Result(ConfigOutcome::ScriptFailed, TakePendingExceptionText(cx, ErrorPhase::Run));
  }

  JS::CompileOptions options(cx);
  options.setFileAndLine("", 1);
  JS::SourceText<mozilla::Utf8Unit> source;
  if (!source.init(cx, script.data(), script.size(), JS::SourceOwnership::Borrowed)) {
    return Result(ConfigOutcome::ScriptFailed, TakePendingExceptionText(cx, ErrorPhase::Run));
  }
  JS::RootedScript compiled(cx, JS::Compile(cx, options, source));
  if (!compiled) {
    return Result(ConfigOutcome::ScriptFailed, TakePendingExceptionText(cx, ErrorPhase::Compile));
  }
  JS::RootedValue completion(cx);
  if (!JS_ExecuteScript(cx, compiled, &completion)) {
    return Result(ConfigOutcome::ScriptFailed, TakePendingExceptionText(cx, ErrorPhase::Run));
  }
  // Promise jobs the script queued run now, as a host runs them once a
  // script has finished.
  js::RunJobs(cx);

  JS::RootedObject exports(cx);
  if (auto skip = ReadObject(cx, global, "global", "global", &exports)) return *skip;
  JS::RootedObject metadata(cx);
  if (auto skip = ReadObject(cx, exports, "default", "default export", &metadata)) return *skip;

  AssignId(cx, metadata, sourceId);

  JS::RootedValueArray<1> args(cx);
  args[0].setObject(*metadata);
  JS::RootedValue text(cx);
  if (!JS_CallFunctionValue(cx, jsonObject, stringify, args, &text)) {
    return Result(ConfigOutcome::SerializeFailed, TakePendingExceptionText(cx, ErrorPhase::Run));
  }
  // JSON.stringify gives undefined for a function, or for a toJSON that
  // returns undefined, a function or a symbol.
  if (!text.isString()) return Result(ConfigOutcome::Ok, "null");
  JS::RootedString str(cx, text.toString());
  return Result(ConfigOutcome::Ok, StringToUtf8(cx, str));
}

ConfigResult EvaluateInFreshRealm(Engine& engine, std::string_view script,
                                  std::string_view sourceId) {
  JSContext* cx = engine.cx;
  JS::RealmOptions options;
  // Every built-in of the language, including those the engine keeps behind
  // options (shared memory, weak references), and the clearer error texts.
  options.creationOptions()
      .setNewCompartmentInExistingZone(engine.zoneAnchor)
      .setSharedMemoryAndAtomicsEnabled(true)
      .setWeakRefsEnabled(JS::WeakRefSpecifier::EnabledWithoutCleanupSome)
      .setPropertyErrorMessageFixEnabled(true);
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::DontFireOnNewGlobalHook, options));
  if (!global) {
    return Result(ConfigOutcome::ScriptFailed, TakePendingExceptionText(cx, ErrorPhase::Run));
  }
  JSAutoRealm inRealm(cx, global);
  // Only the ECMAScript built-ins: the engine's own extras go.
  if (!JS::InitRealmStandardClasses(cx) || !JS_DeleteProperty(cx, global, "InternalError") ||
      !JS_DeleteProperty(cx, global, "WebAssembly")) {
    return Result(ConfigOutcome::ScriptFailed, TakePendingExceptionText(cx, ErrorPhase::Run));
  }
  ConfigResult result = RunInRealm(cx, global, script, sourceId);
  // Whatever getters, setters or toJSON queued runs too, so no job outlives
  // its realm.
  js::RunJobs(cx);
  JS_ClearPendingException(cx);
  return result;
}

}  // namespace

ConfigResult EvaluateOnEngineThread(std::string_view script, std::string_view sourceId) {
  Engine& engine = StartedEngine();
  if (!engine.cx) return Result(ConfigOutcome::ScriptFailed, engine.failure);
  ConfigResult result = EvaluateInFreshRealm(engine, script, sourceId);
  // WeakRef targets are kept alive until the host says the job is over.
  JS::ClearKeptObjects(engine.cx);
  if (++engine.sinceCollection >= kEvaluationsPerCollection) {
    engine.sinceCollection = 0;
    JS_GC(engine.cx);
  }
  return result;
}

}  // namespace js::engine
