/*
 * Turns the command line into a CommandLine, or into a one-line complaint. ParseFlags walks the
 * arguments once, left to right, and stops at the first bad one; small helpers check a value's
 * text and convert it. The TLS rules, which span several flags, are checked once the walk is over,
 * so a command line that asks for help or the version returns before them. The environment's port
 * plays no part in parsing: EffectivePort weighs it against the parsed flags separately.
 */
#include "host/flags.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdlib>

#include "base/flag_reader.h"
#include "logging/logger.h"

namespace host {
namespace {

// The spellings a boolean flag value may take.
constexpr std::array<std::string_view, 6> kTrueTexts = {"1", "t", "T", "true", "TRUE", "True"};
constexpr std::array<std::string_view, 6> kFalseTexts = {"0", "f", "F", "false", "FALSE", "False"};

// Matches whole spellings only, so "tRUE" or "yes" is refused. `*value` is left alone on false,
// which lets callers pass a field of Flags directly.
bool ParseBool(std::string_view text, bool* value) {
  for (std::string_view t : kTrueTexts) {
    if (text == t) {
      *value = true;
      return true;
    }
  }
  for (std::string_view t : kFalseTexts) {
    if (text == t) {
      *value = false;
      return true;
    }
  }
  return false;
}

// The complaint quotes the argument; its control characters are escaped so
// that the complaint stays one line on the terminal.
base::Result<CommandLine> Bad(std::string complaint) {
  return base::Result<CommandLine>::Failure(logging::Sanitize(complaint));
}

// The member that a TLS file flag sets, or nullptr.
std::string* TextFlag(Flags& flags, std::string_view name) {
  if (name == "tls-cert") return &flags.tlsCert;
  if (name == "tls-key") return &flags.tlsKey;
  if (name == "tls-client-ca") return &flags.tlsClientCa;
  return nullptr;
}

// The complaint about TLS flags that do not go together, or empty.
std::string TlsMismatch(const Flags& flags) {
  // The two tests differ exactly when one of the pair is missing: with only -tls-key given, the
  // certificate is empty and the key is not. A flag given an empty value counts as missing.
  if (flags.tlsCert.empty() != flags.tlsKey.empty()) {
    return flags.tlsCert.empty() ? "-tls-key needs -tls-cert" : "-tls-cert needs -tls-key";
  }
  // Certificate and key are both set or both empty by now, so looking at one is enough.
  if (!flags.tlsClientCa.empty() && flags.tlsCert.empty()) return "-tls-client-ca needs -tls-cert and -tls-key";
  return "";
}

// The complaint about a -listen value that is no host: one with a port is
// shown the flags it takes apart.
std::string ListenComplaint(std::string_view value) {
  const std::string start = "invalid value \"" + std::string(value) + "\" for flag -listen: ";
  // Splitting at the last colon keeps a bracketed IPv6 host whole: "[::1]:9000" gives "[::1]" and
  // "9000", and the hint becomes -listen [::1] -port 9000.
  const size_t colon = value.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? value : value.substr(0, colon);
  const std::string_view port = colon == std::string_view::npos ? "" : value.substr(colon + 1);
  if (!host.empty() && !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos &&
      IsListenHost(host)) {
    return start + "the port goes in -port (and -http-port): -listen " + std::string(host) + " -port " +
           std::string(port);
  }
  return start + "an IP address or a host name, without a scheme or a port (the port goes in -port and -http-port)";
}

// The whole text must be a positive number: "10s" leaves a rest, an overflow sets `ec`, and zero
// is refused because in Flags it stands for the default. `*value` may already be overwritten when
// this returns false.
bool ParseMilliseconds(std::string_view text, int* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value > 0;
}

}  // namespace

// Adds up pairs of number and unit in nanoseconds: "1h30m" is 3600e9 + 30 * 60e9 = 5.4e12.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  // Units by length, longest first, so that "ms" is not read as "m".
  struct Unit {
    std::string_view name;
    double nanoseconds;
  };
  static constexpr Unit kUnits[] = {{"ns", 1},  {"us", 1e3}, {"\xc2\xb5s", 1e3}, {"ms", 1e6},
                                    {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;
  double total = 0;
  while (!text.empty()) {
    size_t digits = 0;
    bool point = false;
    bool anyDigit = false;
    // A second point ends the number, so "1.2.3s" reads 1.2 and then fails on ".3s", which starts
    // with no unit. A sign is not taken either, which leaves "-5s" without a digit.
    while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || (text[digits] == '.' && !point))) {
      point = point || text[digits] == '.';
      anyDigit = anyDigit || text[digits] != '.';
      ++digits;
    }
    if (!anyDigit) return std::nullopt;
    const double number = std::strtod(std::string(text.substr(0, digits)).c_str(), nullptr);
    text.remove_prefix(digits);
    const Unit* unit = nullptr;
    // Every unit is tried and the longest match kept: "ms" matches both "ms" and "m", and taking
    // "m" would leave an "s" behind.
    for (const Unit& candidate : kUnits) {
      if (text.substr(0, candidate.name.size()) == candidate.name &&
          (unit == nullptr || candidate.name.size() > unit->name.size())) {
        unit = &candidate;
      }
    }
    if (unit == nullptr) return std::nullopt;
    text.remove_prefix(unit->name.size());
    total += number * unit->nanoseconds;
    // Checked after every pair, this also keeps the cast below defined, as int64_t reaches about
    // 9.2e18; an infinite number from strtod is caught here too.
    if (total > 1e18) return std::nullopt;  // beyond what a stop may sensibly wait
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

bool IsListenHost(std::string_view host) {
  if (host.empty()) return true;
  std::string bare(host);
  if (bare.front() == '[') {
    if (bare.size() < 3 || bare.back() != ']') return false;
    bare = bare.substr(1, bare.size() - 2);
    in6_addr address;
    return inet_pton(AF_INET6, bare.c_str(), &address) == 1;
  }
  // Tried before the character check, which would refuse the colons of a bare address such as
  // "::1".
  in6_addr address6;
  if (inet_pton(AF_INET6, bare.c_str(), &address6) == 1) return true;
  // An IPv4 address or a host name: letters, digits, dots and hyphens only,
  // so that a port ("127.0.0.1:9000") or a URL is refused here.
  for (char c : bare) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

base::Result<CommandLine> ParseFlags(const std::vector<std::string_view>& args) {
  CommandLine result;
  base::FlagReader reader(args);
  // A flag given twice takes its last value, except -knowledge, which collects them.
  while (const std::optional<base::Argument> arg = reader.Next()) {
    if (!arg->flag()) break;  // the first non-flag ("-" alone is one too), or "--"
    const std::string_view name = arg->name;
    if (name.empty() || name[0] == '-') return Bad("bad flag syntax: " + std::string(arg->text));

    const bool hasValue = arg->inlineValue.has_value();
    std::string_view value = arg->inlineValue.value_or("");
    // A flag that takes a value: "-name value" or "-name=value".
    auto takeValue = [&]() -> bool {
      // On success `value` changes to the given text, which `invalid` then quotes, as both lambdas
      // capture it by reference.
      const std::optional<std::string_view> given = reader.Value();
      if (given) value = *given;
      return given.has_value();
    };
    auto invalid = [&] {
      return Bad("invalid value \"" + std::string(value) + "\" for flag -" + std::string(name) + ": parse error");
    };

    if (name == "log") {
      // A switch takes a value only after "=". In "-log false" the word "false" is left as an
      // argument of its own, and as a non-flag it ends the parsing.
      if (!hasValue) {
        result.flags.log = true;
      } else if (!ParseBool(value, &result.flags.log)) {
        return Bad("invalid boolean value \"" + std::string(value) + "\" for -log: parse error");
      }
    } else if (name == "metrics") {
      if (!hasValue) {
        result.flags.metrics = true;
      } else if (!ParseBool(value, &result.flags.metrics)) {
        return Bad("invalid boolean value \"" + std::string(value) + "\" for -metrics: parse error");
      }
    } else if (name == "port" || name == "http-port" || name == "http-idle-timeout-ms" ||
               name == "http-read-timeout-ms") {
      if (!takeValue()) return Bad("flag needs an argument: -" + std::string(name));
      if (name == "port") {
        result.flags.port = std::string(value);
      } else if (name == "http-port") {
        result.flags.httpPort = std::string(value);
      } else if (!ParseMilliseconds(value, name == "http-idle-timeout-ms" ? &result.flags.httpIdleTimeoutMs
                                                                          : &result.flags.httpReadTimeoutMs)) {
        return Bad("invalid value \"" + std::string(value) + "\" for flag -" + std::string(name) + ": parse error");
      }
    } else if (name == "split-above") {
      if (!takeValue()) return Bad("flag needs an argument: -split-above");
      // Parsed straight into the flag. Zero is accepted and means never split; the -1 that keeps
      // the service's default cannot be given, only had by leaving the flag out.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result.flags.splitAbove);
      if (ec != std::errc() || end != value.data() + value.size() || result.flags.splitAbove < 0) return invalid();
    } else if (std::string* text = TextFlag(result.flags, name); text != nullptr) {
      if (!takeValue()) return Bad("flag needs an argument: -" + std::string(name));
      *text = std::string(value);
    } else if (name == "knowledge") {
      if (!takeValue()) return Bad("flag needs an argument: -knowledge");
      if (value.empty()) return invalid();
      result.flags.knowledge.emplace_back(value);
    } else if (name == "listen") {
      if (!takeValue()) return Bad("flag needs an argument: -listen");
      if (!IsListenHost(value)) return Bad(ListenComplaint(value));
      result.flags.listen = std::string(value);
    } else if (name == "log-level") {
      if (!takeValue()) return Bad("flag needs an argument: -log-level");
      if (value == "debug") {
        result.flags.logLevel = logging::LogLevel::kDebug;
      } else if (value == "info") {
        result.flags.logLevel = logging::LogLevel::kInfo;
      } else {
        return invalid();
      }
    } else if (name == "stop-grace") {
      if (!takeValue()) return Bad("flag needs an argument: -stop-grace");
      const std::optional<std::chrono::nanoseconds> grace = ParseDuration(value);
      // Tests for a missing result, not for zero: "-stop-grace 0" is valid and sets no waiting
      // time.
      if (!grace) return invalid();
      result.flags.stopGrace = *grace;
    } else if (name == "h" || name == "help") {
      // Returning at once means that later arguments, even malformed ones, and the TLS check are
      // not looked at.
      result.help = true;
      return result;
    } else if (name == "version") {
      // A switch like -log; once on, the rest of the line is not read.
      if (!hasValue) {
        result.version = true;
      } else if (!ParseBool(value, &result.version)) {
        return Bad("invalid boolean value \"" + std::string(value) + "\" for -version: parse error");
      }
      if (result.version) return result;
    } else {
      return Bad("flag provided but not defined: -" + std::string(name));
    }
  }
  // Only the finished flags can be judged, since -tls-key may stand before -tls-cert.
  if (std::string mismatch = TlsMismatch(result.flags); !mismatch.empty()) return Bad(mismatch);
  return result;
}

std::string Usage(std::string_view programName) {
  // The listing is written by hand: its names and defaults repeat those of ParseFlags and Flags
  // and have to be changed along with them. The hidden flags named in the header are not listed.
  std::string usage = "Usage of ";
  usage.append(programName);
  usage +=
      ":\n"
      "  -http-port string\n"
      "    \tPort for JSON over HTTP/1.1 (off when not given)\n"
      "  -knowledge value\n"
      "    \tKnowledge file beside the rules, or \"builtin\" for the shipped ones; repeatable, later ones win; "
      "read again on SIGHUP\n"
      "  -listen string\n"
      "    \tAddress to listen on: an IP address (127.0.0.1, [::1]) or a host name; every address when empty\n"
      "  -log\n"
      "    \tEnable detailed request/response logging\n"
      "  -log-level string\n"
      "    \tdebug: every log line; info: no [DEBUG] lines, one summary line per call (default \"debug\")\n"
      "  -metrics\n"
      "    \tCollect metrics on calls, the process and the build, served at /metrics on -http-port (default true)\n"
      "  -port string\n"
      "    \tPort to listen on (default \"8090\")\n"
      "  -stop-grace duration\n"
      "    \tHow long a stop waits for running calls before cancelling them (default 30s)\n"
      "  -tls-cert string\n"
      "    \tServe TLS with this PEM certificate and its chain; needs -tls-key\n"
      "  -tls-client-ca string\n"
      "    \tRequire client certificates issued by these PEM CA certificates (mutual TLS)\n"
      "  -tls-key string\n"
      "    \tPEM private key of -tls-cert\n"
      "  -version\n"
      "    \tPrint the version and the commit it was built from, then exit\n";
  return usage;
}

std::string EffectivePort(const Flags& flags, const char* environmentPort) {
  // The environment wins even over a -port given explicitly. Null is tested first because the next
  // test reads the first character.
  if (environmentPort != nullptr && environmentPort[0] != '\0') return environmentPort;
  return flags.port;
}

}  // namespace host
