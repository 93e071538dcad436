// Writes the request bodies of the load benchmark (scripts/bench-load) as
// gRPC frames ready for h2load --data: one byte "not compressed", the
// message length as four big-endian bytes, the message.
//
//   make_payloads DIR
//
// health.bin           an empty HealthCheckRequest (service "")
// models_N.bin         N models of a hosted catalogue (the realistic mix and
//                      two models in five from other hosts), N in 1, 50, 1000,
//                      10000, 150000
// empty_SIZE.bin       models without any field, SIZE bytes of message in
//                      all: 1MiB, 8MiB and 50MiB (the largest message the
//                      service accepts)
// models_N.json        the same N models as the JSON body of an HTTP call
//                      (proto3 JSON of the LoadedModelList)
// empty_50MiB.json     {"models":[{},{},...]}, 52428800 bytes: the largest
//                      body the HTTP face reads
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <google/protobuf/util/json_util.h>

#include "tests/fixtures/model_mix.h"

namespace {

bool WriteFrame(const std::string& path, const std::string& message) {
  std::ofstream out(path, std::ios::binary);
  const uint32_t size = static_cast<uint32_t>(message.size());
  const char header[5] = {0, static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                          static_cast<char>(size)};
  out.write(header, sizeof(header));
  out.write(message.data(), static_cast<std::streamsize>(message.size()));
  return static_cast<bool>(out);
}

// A LoadedModelList of empty models is the pair of bytes "0a 00" repeated:
// field 1, length 0.
std::string EmptyModels(size_t bytes) {
  std::string message;
  message.reserve(bytes);
  while (message.size() + 2 <= bytes) message.append("\x0a\x00", 2);
  return message;
}

bool WriteFile(const std::string& path, const std::string& body) {
  std::ofstream out(path, std::ios::binary);
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  return static_cast<bool>(out);
}

std::string EmptyModelsJson(size_t bytes) {
  std::string body = "{\"models\":[{}";
  const size_t end = bytes - 2;  // "]}"
  while (body.size() + 3 <= end) body.append(",{}");
  body.append(end - body.size(), ' ');
  return body + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = WriteFrame(dir + "/health.bin", "");
  for (int models : {1, 50, 1000, 10000, 150000}) {
    const modelservice::LoadedModelList list = fixtures::HostedCatalogueModels(models);
    ok = ok && WriteFrame(dir + "/models_" + std::to_string(models) + ".bin", list.SerializeAsString());
    std::string json;
    ok = ok && google::protobuf::util::MessageToJsonString(list, &json).ok() &&
         WriteFile(dir + "/models_" + std::to_string(models) + ".json", json);
  }
  const struct {
    const char* name;
    size_t bytes;
  } empties[] = {{"1MiB", 1 << 20}, {"8MiB", 8 << 20}, {"50MiB", 52428800}};
  for (const auto& empty : empties) {
    ok = ok && WriteFrame(dir + "/empty_" + empty.name + ".bin", EmptyModels(empty.bytes));
  }
  ok = ok && WriteFile(dir + "/empty_50MiB.json", EmptyModelsJson(52428800));
  if (!ok) {
    std::fprintf(stderr, "could not write the payloads to %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
