// Runs a command-line program to its end with given arguments and standard
// input, and keeps what it wrote.
#ifndef TESTS_CLI_COMMAND_RUNNER_H_
#define TESTS_CLI_COMMAND_RUNNER_H_

#include <string>
#include <vector>

namespace cli_test {

struct CommandResult {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `binary` with `args`, `input` on its standard input (or the file
// `inputFile` when set), and waits for it to end. Its output goes through
// temporary files, so any amount of it can be written.
CommandResult RunCommand(const std::string& binary, const std::vector<std::string>& args, const std::string& input,
                         const std::string& inputFile = "");

}  // namespace cli_test

#endif  // TESTS_CLI_COMMAND_RUNNER_H_
