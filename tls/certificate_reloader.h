// The certificate set in force, and its replacement by a new reading of the
// same files.
//
// A connection takes the set in force when its handshake begins and keeps it;
// a reload changes only what later connections get, so no connection is
// dropped. A reload is asked for (on SIGHUP) or made when the files change.
// A reading that fails leaves the set in force as it is, so a certificate
// that is half copied or wrong never reaches a handshake.
#ifndef TLS_CERTIFICATE_RELOADER_H_
#define TLS_CERTIFICATE_RELOADER_H_

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "tls/certificate_files.h"

namespace tls {

class CertificateReloader {
 public:
  // Reads the files once: the reloader with that set in force, or why the
  // files cannot serve (see ReadCertificates).
  static base::Result<std::unique_ptr<CertificateReloader>> Open(const CertificatePaths& paths);

  // Stops watching the files.
  ~CertificateReloader();
  CertificateReloader(const CertificateReloader&) = delete;
  CertificateReloader& operator=(const CertificateReloader&) = delete;

  // The set in force; never null. Any thread, without blocking on a reload.
  std::shared_ptr<const CertificateSet> Current() const;

  // 1 for the first set, one more for every set that replaced it. Lets a
  // user that builds its own objects from a set tell when to build anew.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Reads the files again. On success the new set is in force for handshakes
  // that begin afterwards; on failure the old set stays and the reason is
  // returned. Either way a log line names the cause (such as "SIGHUP", as in
  // "on SIGHUP") and the outcome. Any thread; reloads do not overlap.
  base::Result<std::shared_ptr<const CertificateSet>> Reload(std::string_view cause);

  // Looks at the files every interval, on a thread of its own, and reloads
  // when any of them is another file or has changed (device, inode, size,
  // modification and change time; a new inode is how a replaced file and the
  // swapped symbolic link of a mounted Kubernetes secret show). Files that
  // fail to read are tried again only after they change again. Call once.
  void WatchFiles(std::chrono::milliseconds interval);

 private:
  // What the files' status looked like; equal when nothing has changed.
  using Fingerprint = std::vector<int64_t>;

  CertificateReloader(CertificatePaths paths, std::shared_ptr<const CertificateSet> first);
  Fingerprint fingerprint() const;
  void watch(std::chrono::milliseconds interval);

  const CertificatePaths paths_;

  mutable std::mutex currentMu_;
  std::shared_ptr<const CertificateSet> current_;  // guarded by currentMu_
  std::atomic<uint64_t> generation_{1};

  std::mutex reloadMu_;   // one reading of the files at a time
  Fingerprint lastSeen_;  // guarded by reloadMu_: the status at the last reading

  std::mutex watchMu_;
  std::condition_variable watchWake_;
  bool stopping_ = false;  // guarded by watchMu_
  std::thread watcher_;
};

}  // namespace tls

#endif  // TLS_CERTIFICATE_RELOADER_H_
