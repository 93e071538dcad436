// Command-line flags of the service and the PORT override.
//
// Flags are written with one or two leading dashes: -port and -http-port
// (texts, as "-port 9000" or "-port=9000") and -log (a switch: "-log",
// "-log=true", "-log=false"). Two hidden ones, -http-idle-timeout-ms and
// -http-read-timeout-ms, shorten the HTTP face's timeouts for tests. Parsing stops at the first argument that is not a
// flag, or after "--"; the remaining arguments are ignored.
#ifndef HOST_FLAGS_H_
#define HOST_FLAGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace host {

// Values of the flags; the defaults apply where a flag is absent.
struct Flags {
  std::string port = "8090";
  bool log = false;
  std::string httpPort;  // empty: no HTTP face
  // Zero keeps the HTTP face's default.
  int httpIdleTimeoutMs = 0;
  int httpReadTimeoutMs = 0;
};

// What a well-formed command line asks for.
struct CommandLine {
  Flags flags;
  bool help = false;  // -h or -help: print the usage listing, exit status 0
};

// Parses the arguments that follow the program name. A flag that is not
// defined or a malformed value gives the parser's one-line complaint (no
// trailing newline) as the error: print it and the usage, exit status 2.
base::Result<CommandLine> ParseFlags(const std::vector<std::string_view>& args);

// The usage listing of the flags, one block ending in a newline.
std::string Usage(std::string_view programName);

// The port to listen on: environmentPort when it is set and non-empty
// (nullptr means unset), else the flag's value.
std::string EffectivePort(const Flags& flags, const char* environmentPort);

}  // namespace host

#endif  // HOST_FLAGS_H_
