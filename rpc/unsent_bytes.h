// Answer bytes that this process has written to the connections of one of
// its TCP ports and that the clients have not yet acknowledged.
//
// A server that closes a connection while its last answer is still on the
// way loses that answer's end: the client's flow-control updates then meet a
// closed socket, which resets the connection and drops what was not yet
// delivered. The stop waits for this figure to reach zero before gRPC closes
// the connections.
#ifndef RPC_UNSENT_BYTES_H_
#define RPC_UNSENT_BYTES_H_

#include <chrono>
#include <cstddef>

namespace rpc {

// Bytes in the send queues (not yet acknowledged by the peer) of the
// process's connected TCP sockets whose local port is `port`; listening
// sockets are left out. Reads the process's descriptor table: meant for the
// stop, not for a hot path.
size_t UnacknowledgedBytes(int port);

// Waits, looking every few milliseconds, until UnacknowledgedBytes(port) is
// zero or the deadline has passed; true in the first case.
bool WaitUntilAcknowledged(int port, std::chrono::steady_clock::time_point deadline);

}  // namespace rpc

#endif  // RPC_UNSENT_BYTES_H_
