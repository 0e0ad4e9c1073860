#include "cmd/serve_loop.h"

#include "cmd/bundle.h"

namespace cmd {

// For now `serve` only runs its initial build; serving and watching come later.
void Serve(const cli::Command& command, const std::vector<std::string>& args) {
  BundleAction(command, args);
}

}  // namespace cmd
