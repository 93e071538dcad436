// The flag parser on arbitrary argument vectors (the input split at NUL
// bytes): it must never crash, must say why it refuses in one line of
// printable text, and what it accepts must read back the same when written
// out as flags again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\0', start), text.size());
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  const base::Result<host::CommandLine> parsed = host::ParseFlags(args);
  if (!parsed.ok()) {
    fuzz::Check(!parsed.error().empty(), "refused without a complaint");
    for (char c : parsed.error()) {
      const auto byte = static_cast<unsigned char>(c);
      fuzz::Check(byte >= 0x20 && byte != 0x7F, "control character in the complaint", parsed.error());
    }
    return 0;
  }
  if (parsed.value().help) return 0;
  const host::Flags& flags = parsed.value().flags;
  const std::string port = "--port=" + flags.port;
  const std::string log = flags.log ? "-log=true" : "-log=false";
  const base::Result<host::CommandLine> again = host::ParseFlags({port, log});
  fuzz::Check(again.ok() && !again.value().help && again.value().flags.port == flags.port &&
                  again.value().flags.log == flags.log,
              "parsed flags do not read back", flags.port);
  fuzz::Check(host::EffectivePort(flags, nullptr) == flags.port, "unset PORT changed the port");
  fuzz::Check(host::EffectivePort(flags, "") == flags.port, "empty PORT changed the port");
  return 0;
}
