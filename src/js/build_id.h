#pragma once

#include <js/AllocPolicy.h>
#include <js/BuildId.h>

#include <cstddef>
#include <cstdint>

namespace js::engine {

// The identity of the engine library loaded in this process (its ELF build
// id, with its version as a fallback): the engine checks it before it reuses
// compiled code, so code compiled against one library binary is never run by
// another. Install with JS::SetProcessBuildIdOp before the engine compiles.
bool LibraryBuildId(JS::BuildIdCharVector* id);

// The engine's self-hosted code (its built-ins written in JavaScript),
// compiled when this program was built (tools/make_self_hosted_cache.cpp);
// empty when that was not possible. Decoding it at start-up costs a few
// milliseconds, where parsing the code costs some twenty.
extern const uint8_t kSelfHostedCache[];
extern const size_t kSelfHostedCacheSize;

}  // namespace js::engine
