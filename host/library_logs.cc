#include "host/library_logs.h"

#include <string>
#include <string_view>

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include "logging/logger.h"
#include "tls/handshake_failure.h"

namespace host {
namespace {

void LogLibraryLine(const char* library, const char* message) {
  std::string line = library;
  logging::AppendSanitized(message, line);
  logging::Log(line);
}

// Severity, source file and line number are dropped; only the text is passed on.
void ProtobufLine(google::protobuf::LogLevel, const char*, int, const std::string& message) {
  LogLibraryLine("protobuf: ", message.c_str());
}

// gRPC words a refused TLS handshake in OpenSSL's terms alone; a line of its
// own says what the client did wrong.
void GrpcLine(gpr_log_func_args* args) {
  LogLibraryLine("grpc: ", args->message);
  const std::string_view message = args->message;
  if (!message.starts_with("Handshake failed")) return;
  if (const std::string_view meaning = tls::HandshakeFailureMeaning(message); !meaning.empty()) {
    logging::Log("gRPC port: " + std::string(meaning));
  }
}

}  // namespace

void RouteLibraryLogs() {
  google::protobuf::SetLogHandler(&ProtobufLine);
  gpr_set_log_function(&GrpcLine);
}

}  // namespace host
