#pragma once

// Internal to the interpreter adapter: includes the engine's headers.
#include <jsapi.h>

#include <cstdint>
#include <string>

namespace js::engine {

// Where the pending exception came from. SpiderMonkey 102 counts columns from
// 0 in compile errors and from 1 in errors raised while running.
enum class ErrorPhase { kCompile, kRun };

struct ErrorText {
  std::string text;
  // Where in the script the error was raised, 1-based; 0 when unknown.
  uint32_t line = 0;
  uint32_t column = 0;
  // The thrown value's string conversion was ended without an exception of
  // its own: stopped at a bound (the caller knows which).
  bool conversion_stopped = false;
};

// The configuration script's own name, as it is compiled. Code it makes
// while it runs (eval, new Function) has names of its own, and places in it
// mean nothing in the script's source map.
inline constexpr const char* kScriptName = "";

// The innermost place on `stack` (a saved frame chain) that lies in the
// configuration script itself, outside code it made while it ran: where the
// author's file can be found through the source map. False when there is
// none.
bool ScriptPlaceOnStack(JSContext* cx, JS::HandleObject stack, uint32_t* line, uint32_t* column);

// `text` followed by " at line:column" when the place is known: the form of
// every description of a failed script.
std::string WithPlace(std::string text, uint32_t line, uint32_t column);

// Takes the pending exception off the context and describes it: the thrown
// value's string form (for an Error, "Name: message"), then " at line:column"
// when the place is known. Never leaves an exception pending, even when
// converting the value to a string throws in turn.
ErrorText TakePendingExceptionText(JSContext* cx, ErrorPhase phase);

// The string as UTF-8; lone surrogates become U+FFFD. Empty on failure.
std::string StringToUtf8(JSContext* cx, JS::HandleString str);

}  // namespace js::engine
