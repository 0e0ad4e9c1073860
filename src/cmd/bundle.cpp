#include "cmd/bundle.h"

#include "base/exit.h"
#include "bundler/bundle.h"
#include "cmd/program_tools.h"

namespace cmd {

cli::Command bundle_cmd;

const char* const kCommandLongDescription =
    "This longer description runs over several lines and would usually hold\n"
    "examples and notes on how to use your command. For instance:\n"
    "\n"
    "your-command does one thing when it is run like this,\n"
    "something else when it is given an option,\n"
    "and shows its help when it is asked for it.";

void AddBuildOptions(cli::Command& command, const std::string& working_dir) {
  command.AddStringFlag("folder", 'o', "", "Output folder");
  command.FindFlag("folder")->completion = cli::ValueCompletion::kNothing;
  command.AddStringFlag("cwd", 0, working_dir,
                        "Base directory of the project, the folder that holds src");
  command.FindFlag("cwd")->completion = cli::ValueCompletion::kDirectories;
}

void InitBundleCmd(const std::string& working_dir) {
  bundle_cmd.use = "bundle";
  bundle_cmd.short_description = "A brief description of your command";
  bundle_cmd.long_description = kCommandLongDescription;
  bundle_cmd.action = BundleAction;
  AddBuildOptions(bundle_cmd, working_dir);
}

void BundleAction(const cli::Command& command, const std::vector<std::string>&) {
  // A repository with a failure in it must not pass for a good one (a CI job
  // would deploy it), so any reported failure ends the program with status 1.
  if (!EndIfFatal(
          bundler::Bundle(command.String("cwd"), command.String("folder"), ProgramBuildTools()))) {
    base::Exit(1);
  }
}

}  // namespace cmd
