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

  const host::FlagParse parsed = host::ParseFlags(args);
  switch (parsed.outcome) {
    case host::FlagOutcome::kBadFlag:
      fuzz::Check(!parsed.complaint.empty(), "refused without a complaint");
      for (char c : parsed.complaint) {
        const auto byte = static_cast<unsigned char>(c);
        fuzz::Check(byte >= 0x20 && byte != 0x7F, "control character in the complaint", parsed.complaint);
      }
      break;
    case host::FlagOutcome::kHelp:
      break;
    case host::FlagOutcome::kRun: {
      fuzz::Check(parsed.complaint.empty(), "accepted with a complaint", parsed.complaint);
      const std::string port = "--port=" + parsed.flags.port;
      const std::string log = parsed.flags.log ? "-log=true" : "-log=false";
      const host::FlagParse again = host::ParseFlags({port, log});
      fuzz::Check(again.outcome == host::FlagOutcome::kRun && again.flags.port == parsed.flags.port &&
                      again.flags.log == parsed.flags.log,
                  "parsed flags do not read back", parsed.flags.port);
      fuzz::Check(host::EffectivePort(parsed.flags, nullptr) == parsed.flags.port, "unset PORT changed the port");
      fuzz::Check(host::EffectivePort(parsed.flags, "") == parsed.flags.port, "empty PORT changed the port");
      break;
    }
  }
  return 0;
}
