// The request dump on arbitrary requests (the input parsed as a
// LoadedModelList, as the server parses a call's body): it fails only for a
// cost that is not a finite number, its text is always valid JSON, it holds
// no DEL or C1 control that could disturb a log reader, and every number
// reads back as the value it was written from.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "fuzz/fuzz_check.h"
#include "logging/request_dump.h"
#include "models/proto/models.pb.h"

namespace {

void CheckNumberReadsBack(double value) {
  std::string text;
  logging::AppendJsonNumber(value, text);
  std::string error;
  fuzz::Check(fuzz::IsValidJson(text, &error), "number is not JSON", text);
  fuzz::Check(std::strtod(text.c_str(), nullptr) == value, "number does not read back", text);
}

void CheckNoLogControls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    fuzz::Check(byte != 0x7F, "raw DEL in the dump", text);
    // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    fuzz::Check(!c1, "raw C1 control in the dump", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  google::protobuf::SetLogHandler(nullptr);  // parse failures would flood the output
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  modelservice::LoadedModelList request;
  if (!request.ParseFromArray(data, static_cast<int>(size))) return 0;

  bool allFinite = true;
  for (const modelservice::Model& model : request.models()) {
    if (std::isfinite(model.cost_per_token())) {
      CheckNumberReadsBack(model.cost_per_token());
    } else {
      allFinite = false;
    }
  }

  const base::Result<std::string> json = logging::RequestToJson(request);
  if (!allFinite) {
    fuzz::Check(!json.ok(), "a non-finite cost was written");
    return 0;
  }
  fuzz::Check(json.ok(), "dump failed for finite values", json.ok() ? "" : json.error());
  std::string error;
  fuzz::Check(fuzz::IsValidJson(json.value(), &error), "dump is not valid JSON", error + "\n" + json.value());
  CheckNoLogControls(json.value());
  return 0;
}
