/*
 * Installs one handler in each library; both feed LogLibraryLine, which puts the library's name
 * before the escaped message and logs it.
 */
#include "host/library_logs.h"

#include <string>

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include "logging/logger.h"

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

void GrpcLine(gpr_log_func_args* args) { LogLibraryLine("grpc: ", args->message); }

}  // namespace

void RouteLibraryLogs() {
  google::protobuf::SetLogHandler(&ProtobufLine);
  gpr_set_log_function(&GrpcLine);
}

}  // namespace host
