/*
 * Assembles the command tree and runs it on the program's arguments. Execute has BuildTree fill in
 * the root and both subcommands before any argument is looked at. The commands are globals linked
 * by address, so they outlive the run.
 */
#include "cmd/root.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "base/exit.h"
#include "cli/execute.h"
#include "cmd/bundle.h"
#include "cmd/serve.h"

namespace cmd {

cli::Command root_cmd;

namespace {

constexpr const char* kRootLongDescription =
    "This longer description runs over several lines and would usually hold\n"
    "examples and notes on how to use your application. For instance:\n"
    "\n"
    "your-application does one thing when it is run like this,\n"
    "something else when it is given an option,\n"
    "and shows its help when it is asked for it.";

std::string ReadWorkingDirectory() {
  // With an error code, current_path reports a failure here instead of throwing.
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  if (error) base::Fatal("cmd: cannot determine the working directory: " + error.message());
  return path.string();
}

void BuildTree() {
  const std::string working_dir = ReadWorkingDirectory();

  root_cmd.use = "quillmere-cli";
  root_cmd.short_description = "A brief description of your application";
  root_cmd.long_description = kRootLongDescription;
  root_cmd.AddBoolFlag("toggle", 't', false, "Help message for toggle");

  InitBundleCmd(working_dir);
  InitServeCmd(working_dir);
  root_cmd.AddCommand(&bundle_cmd);
  root_cmd.AddCommand(&serve_cmd);
}

}  // namespace

int Execute(int argc, char** argv) {
  BuildTree();
  std::vector<std::string> args;
  // Starts at 1 to skip the program name; with no further arguments `args` stays empty.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // A false result ends the program here, so callers see only 0.
  if (!cli::Execute(root_cmd, args, std::cout, std::cerr)) base::Exit(1);
  return 0;
}

}  // namespace cmd
