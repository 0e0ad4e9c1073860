#include "js/exception_text.h"

#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/SavedFrameAPI.h>
#include <js/Symbol.h>

#include <string>
#include <string_view>

#include "js/compat.h"

namespace js::engine {
namespace {

struct Place {
  uint32_t line = 0;
  uint32_t column = 0;  // 1-based; 0 when unknown
};

// String(value): like ToString, except that a symbol gives "Symbol(desc)"
// instead of throwing. False when the conversion throws (left pending).
bool StringForm(JSContext* cx, JS::HandleValue value, std::string& out) {
  if (value.isSymbol()) {
    JS::RootedSymbol symbol(cx, value.toSymbol());
    JS::RootedString description(cx, JS::GetSymbolDescription(symbol));
    out = "Symbol(";
    if (description) out += StringToUtf8(cx, description);
    out += ")";
    return true;
  }
  JS::RootedString str(cx, JS::ToString(cx, value));
  if (!str) return false;
  out = StringToUtf8(cx, str);
  return true;
}

Place PlaceOf(JSContext* cx, const JS::ExceptionStack& exception, ErrorPhase phase) {
  Place place;
  if (exception.exception().isObject()) {
    JS::RootedObject object(cx, &exception.exception().toObject());
    if (JSErrorReport* report = JS_ErrorFromException(cx, object)) {
      // Code the script made while it ran (eval, new Function) has a name of
      // its own, except in its syntax errors, which the script's own can't
      // be once it runs: the place is then where the script ran that code.
      const char* file = compat::ReportFile(*report);
      const bool made_code = (file != nullptr && std::string_view(file) != kScriptName) ||
                             (phase == ErrorPhase::kRun && report->exnType == JSEXN_SYNTAXERR);
      if (!made_code || !exception.stack()) {
        place.line = report->lineno;
        place.column = compat::ReportColumn(*report, phase == ErrorPhase::kCompile);
        return place;
      }
    }
  }
  if (exception.stack()) {
    JS::RootedObject stack(cx, exception.stack());
    ScriptPlaceOnStack(cx, stack, &place.line, &place.column);
  }
  return place;
}

// Replaces `frame` with the one that called it (null at the outermost).
bool ParentFrame(JSContext* cx, JS::MutableHandleObject frame) {
  JS::RootedObject parent(cx);
  if (JS::GetSavedFrameParent(cx, nullptr, frame, &parent, JS::SavedFrameSelfHosted::Exclude) !=
      JS::SavedFrameResult::Ok) {
    return false;
  }
  frame.set(parent);
  return true;
}

}  // namespace

// GCC 12 takes a rooted value's registration on the context, which its
// destructor undoes, for a pointer left dangling.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
bool ScriptPlaceOnStack(JSContext* cx, JS::HandleObject stack, uint32_t* line, uint32_t* column) {
  JS::RootedObject frame(cx, stack);
  JS::RootedString source(cx);
  for (;;) {
    if (!frame) return false;
    if (JS::GetSavedFrameSource(cx, nullptr, frame, &source, JS::SavedFrameSelfHosted::Exclude) !=
        JS::SavedFrameResult::Ok) {
      return false;
    }
    bool in_script = false;
    if (source && !JS_StringEqualsAscii(cx, source, kScriptName, &in_script)) return false;
    if (in_script) {
      uint32_t found_line = 0;
      uint32_t found_column = 0;
      JS::GetSavedFrameLine(cx, nullptr, frame, &found_line, JS::SavedFrameSelfHosted::Exclude);
      compat::SavedFrameColumn(cx, frame, found_column);
      if (found_line == 0) return false;
      *line = found_line;
      *column = found_column;
      return true;
    }
    if (!ParentFrame(cx, &frame)) return false;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::string StringToUtf8(JSContext* cx, JS::HandleString str) {
  JSLinearString* linear = JS_EnsureLinearString(cx, str);
  if (!linear) {
    JS_ClearPendingException(cx);
    return {};
  }
  // Nothing below can run a GC, so the unrooted linear string stays valid.
  std::string out(JS::GetDeflatedUTF8StringLength(linear), '\0');
  out.resize(JS::DeflateStringToUTF8Buffer(linear, mozilla::Span(out.data(), out.size())));
  return out;
}

std::string WithPlace(std::string text, uint32_t line, uint32_t column) {
  if (line > 0) text += " at " + std::to_string(line) + ":" + std::to_string(column);
  return text;
}

ErrorText TakePendingExceptionText(JSContext* cx, ErrorPhase phase) {
  if (!JS_IsExceptionPending(cx)) {
    // An uncatchable end carries no value.
    return {"uncaught exception: the script was ended without an exception value"};
  }
  JS::ExceptionStack exception(cx);
  if (!JS::StealPendingExceptionStack(cx, &exception)) {
    JS_ClearPendingException(cx);
    return {"uncaught exception: the exception could not be retrieved"};
  }
  JS::RootedValue value(cx, exception.exception());
  std::string text;
  bool conversion_stopped = false;
  if (!StringForm(cx, value, text)) {
    // The value's own conversion threw (a toString that throws, say), or was
    // stopped, uncatchably, which leaves no exception.
    conversion_stopped = !JS_IsExceptionPending(cx);
    JS_ClearPendingException(cx);
    text = value.isObject() ? "uncaught exception: an object whose string conversion throws"
                            : "uncaught exception";
  }
  Place place = PlaceOf(cx, exception, phase);
  JS_ClearPendingException(cx);
  if (place.line == 0) place.column = 0;
  return {WithPlace(std::move(text), place.line, place.column), place.line, place.column,
          conversion_stopped};
}

}  // namespace js::engine
