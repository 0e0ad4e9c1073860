#include "js/exception_text.h"

#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/SavedFrameAPI.h>
#include <js/Symbol.h>

#include <string>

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
      place.line = report->lineno;
      place.column = compat::ReportColumn(*report, phase == ErrorPhase::kCompile);
      return place;
    }
  }
  if (exception.stack()) {
    JS::RootedObject frame(cx, exception.stack());
    JS::GetSavedFrameLine(cx, nullptr, frame, &place.line, JS::SavedFrameSelfHosted::Exclude);
    compat::SavedFrameColumn(cx, frame, place.column);
  }
  return place;
}

}  // namespace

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
