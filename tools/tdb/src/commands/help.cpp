// tdb help [COMMAND]: the help of tdb, or of one of its commands, on
// standard output.
#include <cstdio>

#include "commands/table.h"
#include "exitcodes.h"
#include "output.h"

namespace tdb {
namespace {

class HelpCommand : public Command {
 public:
  void addOptions(CLI::App& command, int32_t) override {
    tool_ = command.get_parent();
    command.add_option("COMMAND", topic_, "a command");
  }

  int run(Host*) override {
    if (topic_.empty()) {
      // App::help() would show the help of the command given, which is help.
      printOut("%s", tool_->get_formatter()->make_help(tool_, tool_->get_name(), CLI::AppFormatMode::Normal).c_str());
      return exitOk;
    }
    for (const CLI::App* command : tool_->get_subcommands([](const CLI::App*) { return true; })) {
      if (command->get_name() != topic_) continue;
      printOut("%s", command->help(tool_->get_name()).c_str());
      return exitOk;
    }
    std::fprintf(stderr, "tdb: no command \"%s\" (commands: %s)\n", topic_.c_str(), commandNames().c_str());
    return exitUsage;
  }

 private:
  const CLI::App* tool_ = nullptr;
  std::string topic_;
};

}  // namespace

std::unique_ptr<Command> makeHelpCommand() { return std::make_unique<HelpCommand>(); }

}  // namespace tdb
