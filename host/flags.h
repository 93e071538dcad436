// Command-line flags of the service and the PORT override.
//
// Flags are written with one or two leading dashes: texts such as -port,
// -http-port, -listen, -log-level and -stop-grace ("-port 9000" or
// "-port=9000") and the switches -log and -metrics ("-log", "-log=true",
// "-log=false").
// -tls-cert and -tls-key come together, and -tls-client-ca only with them.
// -knowledge may be given several times; each names one more knowledge file
// (or "builtin", the shipped ones), read in order at start and on SIGHUP.
// Two hidden ones, -http-idle-timeout-ms and -http-read-timeout-ms, shorten
// the HTTP face's timeouts for tests; a third, -split-above N, sets the
// number of models above which a call is split over idle threads (0: never),
// for benchmarks. Parsing stops at the first argument
// that is not a flag, or after "--"; the remaining arguments are ignored.
// -h/-help and -version (a switch like -log) end the parsing and ask for
// their text instead of a run.
#ifndef HOST_FLAGS_H_
#define HOST_FLAGS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "logging/logger.h"

namespace host {

// Values of the flags; the defaults apply where a flag is absent.
struct Flags {
  std::string port = "8090";
  bool log = false;
  bool metrics = true;  // collect the metrics served at /metrics
  // TLS on both ports when certificate and key are given; empty: plaintext.
  std::string tlsCert;
  std::string tlsKey;
  std::string tlsClientCa;  // requires client certificates (mutual TLS)

  bool tls() const { return !tlsCert.empty(); }
  // The host to listen on (an IP address, a bracketed IPv6 address or a host
  // name, whose every address is listened on); empty for every local address.
  // Shared by every port the service opens.
  std::string listen;
  // Which log lines are written.
  logging::LogLevel logLevel = logging::LogLevel::kDebug;
  // After SIGINT or SIGTERM, how long running calls may go on before they are
  // cancelled.
  std::chrono::nanoseconds stopGrace = std::chrono::seconds(30);

  // Knowledge files beside the rules, in load order: paths, or "builtin" for
  // the shipped files. Empty: the rules alone.
  std::vector<std::string> knowledge;

  std::string httpPort;  // empty: no HTTP face
  // Zero keeps the HTTP face's default.
  int httpIdleTimeoutMs = 0;
  int httpReadTimeoutMs = 0;  // the headers' and the body's, not the answer's
  // Calls of more models than this are split over idle threads; 0 never
  // splits, -1 keeps the service's default.
  int splitAbove = -1;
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

// A duration as "500ms", "10s", "2m", "1h30m" or "1.5s" (units ns, us, ms,
// s, m, h; "0" alone needs none); nullopt for anything else, negative
// durations included.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// True for a value -listen accepts: empty, an IPv4 or IPv6 address (bare or
// in brackets) or a host name; false for anything carrying a port or a
// scheme.
bool IsListenHost(std::string_view host);

// The port to listen on: environmentPort when it is set and non-empty
// (nullptr means unset), else the flag's value.
std::string EffectivePort(const Flags& flags, const char* environmentPort);

}  // namespace host

#endif  // HOST_FLAGS_H_
