#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"
#include "json/value.h"

namespace json {

// Arrays and objects may nest this deep. The reader, the writer and Value's
// destructor never recurse, but copies, == and callers' own walks do; the cap
// keeps those well inside any thread's stack.
inline constexpr size_t kMaxDepth = 10000;

// Reads one JSON text (RFC 8259; whitespace around tokens, nothing else after
// the value) into `value`. A failure's message names the byte offset of the
// fault.
//
// - A duplicate key in an object: the last member wins.
// - \u escapes are decoded to UTF-8; a surrogate pair becomes one 4-byte
//   sequence, an unpaired surrogate escape becomes U+FFFD.
// - Raw bytes of 0x80 and above in strings are kept as they are, invalid UTF-8
//   included; control characters below 0x20 must be escaped.
// - Numbers are read as the correctly rounded double. One whose magnitude is
//   too small for a double reads as (signed) zero; one too large is an error,
//   since no finite double could hold it.
base::Status Parse(std::string_view text, Value* value);

}  // namespace json
