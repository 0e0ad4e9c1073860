#include "cmd/root.h"

#include "bundler/bundle.h"

namespace cmd {

// Placeholder until the command tree lands: `bundle` with the working directory.
int Execute(int, char**) { return 0; }

}  // namespace cmd
