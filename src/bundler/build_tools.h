#pragma once

#include <functional>
#include <string_view>

#include "esbuild/client.h"
#include "js/config.h"

namespace bundler {

// What a build uses besides the file system: the bundler's client, which
// runs both bundler runs, and the interpreter, which evaluates each
// configuration script. Passed to every stage that needs them, so that no
// stage reaches for a process-wide object and a test can hand in its own.
struct BuildTools {
  esbuild::Client* bundler = nullptr;
  std::function<js::ConfigResult(std::string_view script, std::string_view source_id)> evaluate;
};

// The program's own: the client of the bundler shipped beside the program,
// and the process's one interpreter.
BuildTools ProgramBuildTools();

}  // namespace bundler
