#pragma once

#include <functional>
#include <string_view>

#include "bundler/backend.h"
#include "bundler/config_result.h"
#include "bundler/disk.h"
#include "bundler/reporter.h"

namespace bundler {

// What a build uses: the bundler, which makes both bundler runs, the
// interpreter, which evaluates each configuration script, where its
// messages go, and the disk its writes go to. Passed to every stage that needs them, so that
// no stage reaches for a process-wide object and a test can hand in its own
// (the program's are wired in cmd/).
struct BuildTools {
  Backend* bundler = nullptr;
  std::function<ConfigResult(std::string_view script, std::string_view source_id)> evaluate;
  Reporter report;
  // Where the build's writes go.
  Disk* disk = &RealDisk();
  // A rebuild says why it makes what it makes (the program's, with
  // QM_EXPLAIN=1): one that can carry nothing says so in one line, any other
  // gives each script and each source's metadata a line, carried or made
  // again and why. Nothing else shows it.
  bool explain = false;
};

}  // namespace bundler
