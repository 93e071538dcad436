/*
 * Finds the process's own sockets by walking /proc/self/fd, picks the stream sockets bound to one
 * local port, and adds up what the kernel still holds in their send queues. The wait polls that
 * sum until it is zero or the deadline has passed. Nothing is kept between polls, so each one sees
 * the descriptors as they are then.
 */
#include "rpc/unsent_bytes.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

namespace rpc {
namespace {

// The local TCP port of a connected stream socket, or -1 for anything else.
int ConnectedLocalPort(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return -1;
  int type = 0;
  int listening = 0;
  socklen_t length = sizeof(type);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return -1;
  // getsockopt writes the size back through this variable, so it is set anew before each call.
  length = sizeof(listening);
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening != 0) return -1;
  sockaddr_storage address{};
  length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return -1;
}

}  // namespace

size_t UnacknowledgedBytes(int port) {
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return 0;
  size_t total = 0;
  while (const dirent* entry = readdir(descriptors)) {
    char* end = nullptr;
    const long fd = strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this directory stream
    // itself holds open.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(descriptors)) continue;
    if (ConnectedLocalPort(static_cast<int>(fd)) != port) continue;
    int queued = 0;
    if (ioctl(static_cast<int>(fd), SIOCOUTQ, &queued) == 0 && queued > 0) total += static_cast<size_t>(queued);
  }
  closedir(descriptors);
  return total;
}

bool WaitUntilAcknowledged(int port, std::chrono::steady_clock::time_point deadline) {
  constexpr auto kInterval = std::chrono::milliseconds(5);
  while (UnacknowledgedBytes(port) > 0) {
    // Tested after the sum, so a port with nothing queued gives true even when the deadline has
    // already passed.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kInterval);
  }
  return true;
}

}  // namespace rpc
