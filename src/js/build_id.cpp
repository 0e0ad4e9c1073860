/*
 * Builds the engine's identity from a fixed program name, the engine's version and the build id
 * found in the loaded library's ELF notes.
 */
#include "js/build_id.h"

#include <elf.h>
#include <jsapi.h>
#include <link.h>

#include <cstring>
#include <string>

namespace js::engine {
namespace {

// The NT_GNU_BUILD_ID note of the loaded object whose file name holds
// "libmozjs", as text.
int FindBuildId(dl_phdr_info* info, size_t, void* data) {
  // Returning 0 lets dl_iterate_phdr go on to the next object, 1 stops it; `found` stays empty
  // when no note matches.
  auto& found = *static_cast<std::string*>(data);
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libmozjs")) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const char* at = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
    const char* end = at + header.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const char* name = at + sizeof(ElfW(Nhdr));
      // Name and descriptor are each padded to 4 bytes: a size of 5 takes up 8.
      const char* desc = name + ((note->n_namesz + 3) & ~3u);
      // The size of 4 counts the null that ends "GNU".
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
          std::memcmp(name, "GNU", 4) == 0 && desc + note->n_descsz <= end) {
        // The id is raw bytes that may include nulls, hence the explicit length.
        found.assign(desc, note->n_descsz);
        return 1;
      }
      at = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  return 0;
}

}  // namespace

bool LibraryBuildId(JS::BuildIdCharVector* id) {
  // Computed on the first call and kept for the life of the process.
  static const std::string build_id = [] {
    std::string found;
    dl_iterate_phdr(FindBuildId, &found);
    return "quillmere-cli " + std::string(JS_GetImplementationVersion()) + " " + found;
  }();
  return id->append(build_id.data(), build_id.size());
}

}  // namespace js::engine
