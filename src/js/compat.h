#pragma once

// Internal to the interpreter adapter: the few places where the SpiderMonkey
// releases the program builds against differ, 102 (Debian 12) and 128
// (Debian 13). Every version guard of the adapter is in this file; the rest of
// the adapter calls these and reads the same on both.
#include <js-config.h>
#include <js/ErrorReport.h>
#include <js/RealmOptions.h>
#include <js/SavedFrameAPI.h>
#include <jsapi.h>

#include <cstdint>
#include <string_view>

#if MOZJS_MAJOR_VERSION != 102 && MOZJS_MAJOR_VERSION != 128
#error "quillmere-cli builds against SpiderMonkey 102 or 128"
#endif

namespace js::engine::compat {

// Where the innermost running script is, its column counted from 1, when
// that script is the one named `script_name`. False when no script is
// running, or the innermost is another (code made by eval, say).
inline bool ScriptedCallerPlace(JSContext* cx, const char* script_name, uint32_t& line,
                                uint32_t& column) {
  JS::AutoFilename file;
#if MOZJS_MAJOR_VERSION >= 128
  JS::ColumnNumberOneOrigin one_based;
  if (!JS::DescribeScriptedCaller(cx, &file, &line, &one_based)) return false;
  column = one_based.oneOriginValue();
#else
  unsigned found_line = 0;
  unsigned zero_based = 0;
  if (!JS::DescribeScriptedCaller(cx, &file, &found_line, &zero_based)) return false;
  line = found_line;
  column = zero_based + 1;
#endif
  return file.get() != nullptr && std::string_view(file.get()) == script_name;
}

// An error report's column, counted from 1. 102 counts the columns of
// compile errors from 0 and those of errors raised while running from 1;
// 128 counts all of them from 1 and says so in the type.
inline uint32_t ReportColumn(const JSErrorReport& report, bool compile_error) {
#if MOZJS_MAJOR_VERSION >= 128
  (void)compile_error;
  return report.column.oneOriginValue();
#else
  return report.column + (compile_error ? 1 : 0);
#endif
}

// A saved stack frame's column, counted from 1 (both count from 1; 128 wraps
// it in a type that may also hold a WebAssembly function index).
inline void SavedFrameColumn(JSContext* cx, JS::HandleObject frame, uint32_t& column) {
#if MOZJS_MAJOR_VERSION >= 128
  JS::TaggedColumnNumberOneOrigin tagged;
  if (JS::GetSavedFrameColumn(cx, nullptr, frame, &tagged, JS::SavedFrameSelfHosted::Exclude) ==
          JS::SavedFrameResult::Ok &&
      tagged.isLimitedColumnNumber()) {
    column = tagged.oneOriginValue();
  }
#else
  JS::GetSavedFrameColumn(cx, nullptr, frame, &column, JS::SavedFrameSelfHosted::Exclude);
#endif
}

// The file an error report names: the script's own name, or for code made
// while it ran (eval, new Function) a name that says where it was made.
inline const char* ReportFile(const JSErrorReport& report) {
#if MOZJS_MAJOR_VERSION >= 128
  return report.filename.c_str();
#else
  return report.filename;
#endif
}

// Turns on the built-ins 102 keeps behind realm options (weak references)
// and its clearer texts for errors on properties of undefined and null. 128
// has both on by default and no longer takes them as realm options.
inline void EnableEveryBuiltin(JS::RealmCreationOptions& options) {
  options.setSharedMemoryAndAtomicsEnabled(true);
#if MOZJS_MAJOR_VERSION < 128
  options.setWeakRefsEnabled(JS::WeakRefSpecifier::EnabledWithoutCleanupSome)
      .setPropertyErrorMessageFixEnabled(true);
#endif
}

}  // namespace js::engine::compat
