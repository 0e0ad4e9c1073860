#pragma once

// Internal to the interpreter adapter: includes the engine's headers.
#include <jsapi.h>

#include <string>

namespace js::engine {

// Where the pending exception came from. The engine counts columns from 0 in
// compile errors and from 1 in errors raised while running.
enum class ErrorPhase { Compile, Run };

// Takes the pending exception off the context and describes it: the thrown
// value's string form (for an Error, "Name: message"), then " at line:column"
// (1-based) when the place is known. Never leaves an exception pending, even
// when converting the value to a string throws in turn.
std::string TakePendingExceptionText(JSContext* cx, ErrorPhase phase);

// The string as UTF-8; lone surrogates become U+FFFD. Empty on failure.
std::string StringToUtf8(JSContext* cx, JS::HandleString str);

}  // namespace js::engine
