// gRPC and protobuf write their own diagnostics straight to standard error in
// formats of their own (a bad request, for one, makes protobuf complain about
// invalid UTF-8). Routed through the process logger instead, every line of
// standard error keeps the service's format, and client text in them is
// escaped like everywhere else. gRPC's line on a refused TLS handshake is
// followed by one that says what the client did wrong.
#ifndef HOST_LIBRARY_LOGS_H_
#define HOST_LIBRARY_LOGS_H_

namespace host {

// Sends gRPC's and protobuf's messages to the process logger, as
// "grpc: ..." and "protobuf: ..." lines. Call once, early in main.
void RouteLibraryLogs();

}  // namespace host

#endif  // HOST_LIBRARY_LOGS_H_
