#include "host/flags.h"

#include <array>
#include <charconv>

#include "logging/logger.h"

namespace host {
namespace {

// The spellings a boolean flag value may take.
constexpr std::array<std::string_view, 6> kTrueTexts = {"1", "t", "T", "true", "TRUE", "True"};
constexpr std::array<std::string_view, 6> kFalseTexts = {"0", "f", "F", "false", "FALSE", "False"};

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

// The member that a text flag other than -port sets, or nullptr.
std::string* TextFlag(Flags& flags, std::string_view name) {
  if (name == "tls-cert") return &flags.tlsCert;
  if (name == "tls-key") return &flags.tlsKey;
  if (name == "tls-client-ca") return &flags.tlsClientCa;
  return nullptr;
}

// The complaint about TLS flags that do not go together, or empty.
std::string TlsMismatch(const Flags& flags) {
  if (flags.tlsCert.empty() != flags.tlsKey.empty()) {
    return flags.tlsCert.empty() ? "-tls-key needs -tls-cert" : "-tls-cert needs -tls-key";
  }
  if (!flags.tlsClientCa.empty() && flags.tlsCert.empty()) return "-tls-client-ca needs -tls-cert and -tls-key";
  // The HTTP face speaks plaintext only for now: refused rather than serving
  // in the clear beside a port that was asked to be private.
  if (!flags.tlsCert.empty() && !flags.httpPort.empty()) return "-http-port cannot be combined with -tls-cert yet";
  return "";
}

bool ParseMilliseconds(std::string_view text, int* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value > 0;
}

}  // namespace

base::Result<CommandLine> ParseFlags(const std::vector<std::string_view>& args) {
  CommandLine result;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag ("-" alone is one too)
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the flags and is consumed
    }
    if (name[0] == '-' || name[0] == '=') {
      return Bad("bad flag syntax: " + std::string(arg));
    }

    bool hasValue = false;
    std::string_view value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    if (name == "log") {
      if (!hasValue) {
        result.flags.log = true;
      } else if (!ParseBool(value, &result.flags.log)) {
        return Bad("invalid boolean value \"" + std::string(value) + "\" for -log: parse error");
      }
    } else if (name == "port" || name == "http-port" || name == "http-idle-timeout-ms" ||
               name == "http-read-timeout-ms") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return Bad("flag needs an argument: -" + std::string(name));
        value = args[++i];  // taken as the value even when it starts with a dash
      }
      if (name == "port") {
        result.flags.port = std::string(value);
      } else if (name == "http-port") {
        result.flags.httpPort = std::string(value);
      } else if (!ParseMilliseconds(value, name == "http-idle-timeout-ms" ? &result.flags.httpIdleTimeoutMs
                                                                          : &result.flags.httpReadTimeoutMs)) {
        return Bad("invalid value \"" + std::string(value) + "\" for flag -" + std::string(name) + ": parse error");
      }
    } else if (std::string* text = TextFlag(result.flags, name); text != nullptr) {
      if (!hasValue) {
        if (i + 1 >= args.size()) return Bad("flag needs an argument: -" + std::string(name));
        value = args[++i];
      }
      *text = std::string(value);
    } else if (name == "h" || name == "help") {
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
  if (std::string mismatch = TlsMismatch(result.flags); !mismatch.empty()) return Bad(mismatch);
  return result;
}

std::string Usage(std::string_view programName) {
  std::string usage = "Usage of ";
  usage.append(programName);
  usage +=
      ":\n"
      "  -http-port string\n"
      "    \tPort for JSON over HTTP/1.1 (off when not given)\n"
      "  -log\n"
      "    \tEnable detailed request/response logging\n"
      "  -port string\n"
      "    \tPort to listen on (default \"8090\")\n"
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
  if (environmentPort != nullptr && environmentPort[0] != '\0') return environmentPort;
  return flags.port;
}

}  // namespace host
