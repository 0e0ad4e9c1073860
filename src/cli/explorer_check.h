#pragma once

#ifdef _WIN32

#include <iosfwd>

namespace cli {

// A console program opened by double-clicking it in the Windows file manager
// would flash its output and vanish. When the parent process's executable is
// exactly "explorer.exe", this prints a notice to `err`, waits 5 seconds and
// ends the process with status 1. When the parent can't be looked up, it returns.
void ExitIfStartedFromExplorer(std::ostream& err);

}  // namespace cli

#endif
