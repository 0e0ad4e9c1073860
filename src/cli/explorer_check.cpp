/*
 * Ends the program with a notice when its parent process is Explorer, and otherwise lets the
 * caller go on. The parent is found through a snapshot of the running processes, and a failed
 * lookup counts as no match. Outside Windows the file compiles to nothing.
 */
#ifdef _WIN32

#include "cli/explorer_check.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "base/exit.h"

namespace cli {

namespace {

// Closes the snapshot on each return path; a copy would close it twice.
struct SnapshotHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~SnapshotHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Walks the process list once for our own entry (to learn the parent's id) and
// once more for the parent's executable name.
std::optional<std::wstring> ParentExecutableName() {
  SnapshotHandle snapshot;
  snapshot.handle = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot.handle == INVALID_HANDLE_VALUE) return std::nullopt;

  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  std::optional<DWORD> parent;
  if (Process32FirstW(snapshot.handle, &entry)) {
    do {
      if (entry.th32ProcessID == self) {
        parent = entry.th32ParentProcessID;
        break;
      }
    } while (Process32NextW(snapshot.handle, &entry));
  }
  if (!parent) return std::nullopt;

  entry = PROCESSENTRY32W{};
  entry.dwSize = sizeof entry;
  if (Process32FirstW(snapshot.handle, &entry)) {
    do {
      // The parent may have ended already, in which case no entry may match.
      if (entry.th32ProcessID == *parent) return std::wstring(entry.szExeFile);
    } while (Process32NextW(snapshot.handle, &entry));
  }
  return std::nullopt;
}

}  // namespace

void ExitIfStartedFromExplorer(std::ostream& err) {
  std::optional<std::wstring> parent = ParentExecutableName();
  if (!parent || *parent != L"explorer.exe") return;
  err << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
  // Flushed before the wait, so the notice is not held back in a buffer meanwhile.
  err.flush();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  base::Exit(1);
}

}  // namespace cli

#endif
