// Command-line flags of the service and the PORT override.
//
// Flags are written with one or two leading dashes: texts such as -port and
// -http-port ("-port 9000" or "-port=9000") and the switch -log ("-log",
// "-log=true", "-log=false"). -tls-cert and -tls-key come together, and
// -tls-client-ca only with them. Two hidden ones, -http-idle-timeout-ms and
// -http-read-timeout-ms, shorten the HTTP face's timeouts for tests. Parsing
// stops at the first argument that is not a flag, or after "--"; the
// remaining arguments are ignored. -h/-help and -version (a switch like -log)
// end the parsing and ask for their text instead of a run.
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
  // TLS on both ports when certificate and key are given; empty: plaintext.
  std::string tlsCert;
  std::string tlsKey;
  std::string tlsClientCa;  // requires client certificates (mutual TLS)

  bool tls() const { return !tlsCert.empty(); }

  std::string httpPort;  // empty: no HTTP face
  // Zero keeps the HTTP face's default.
  int httpIdleTimeoutMs = 0;
  int httpReadTimeoutMs = 0;
};

// What a well-formed command line asks for.
struct CommandLine {
  Flags flags;
  bool help = false;     // -h or -help: print the usage listing, exit status 0
  bool version = false;  // -version: print the version line, exit status 0
};

// Parses the arguments that follow the program name. A flag that is not
// defined, a malformed value or flags that do not go together gives the parser's one-line complaint (no
// trailing newline) as the error: print it and the usage, exit status 2.
base::Result<CommandLine> ParseFlags(const std::vector<std::string_view>& args);

// The usage listing of the flags, one block ending in a newline.
std::string Usage(std::string_view programName);

// The port to listen on: environmentPort when it is set and non-empty
// (nullptr means unset), else the flag's value.
std::string EffectivePort(const Flags& flags, const char* environmentPort);

}  // namespace host

#endif  // HOST_FLAGS_H_
