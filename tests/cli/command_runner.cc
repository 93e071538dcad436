/*
 * Starts a program with its three standard streams bound to files, waits for it, then reads the
 * output files back. The TempFile objects live until RunCommand returns, so their files outlast
 * the child and are removed afterwards.
 */
#include "tests/cli/command_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

// POSIX leaves this declaration to the program; passing it on gives the child the same
// environment.
extern char** environ;

namespace cli_test {
namespace {

// A file under TMPDIR that is removed with this object.
class TempFile {
 public:
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/model-classify-test-XXXXXX";
    // mkstemp creates the file and overwrites the X's in place, so path_ holds the real name from
    // here on.
    const int fd = mkstemp(path_.data());
    if (fd >= 0) close(fd);
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

}  // namespace

CommandResult RunCommand(const std::string& binary, const std::vector<std::string>& args, const std::string& input,
                         const std::string& inputFile) {
  TempFile in, out, err;
  // The unnamed stream closes at the end of this statement, which flushes the input before the
  // child opens the file.
  if (inputFile.empty()) std::ofstream(in.path(), std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputFile.empty() ? in.path().c_str() : inputFile.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // These pointers refer to the strings in argv, which must not change before the spawn.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  CommandResult result;
  pid_t pid = -1;
  // On failure status keeps its -1.
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, pointers.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = out.Read();
  result.err = err.Read();
  return result;
}

}  // namespace cli_test
