/*
 * Keeps the current certificate set and swaps in a new one when the files read well, on request or
 * from a polling thread. Readers take a shared pointer, so a set they hold outlives a swap. Three
 * mutexes divide the work: one for the pointer, one for reloading and the last fingerprint, one
 * for stopping the watcher.
 */
#include "tls/certificate_reloader.h"

#include <utility>

#include "logging/logger.h"

namespace tls {

base::Result<std::unique_ptr<CertificateReloader>> CertificateReloader::Open(const CertificatePaths& paths) {
  using Out = base::Result<std::unique_ptr<CertificateReloader>>;
  auto first = ReadCertificates(paths);
  // A reloader is created only around a set that was read successfully, so there is something to
  // serve from the start.
  if (!first.ok()) return Out::Failure(first.error());
  return Out(std::unique_ptr<CertificateReloader>(new CertificateReloader(paths, std::move(first).value())));
}

CertificateReloader::CertificateReloader(CertificatePaths paths, std::shared_ptr<const CertificateSet> first)
    : paths_(std::move(paths)), current_(std::move(first)) {
  lastSeen_ = fingerprint();
}

CertificateReloader::~CertificateReloader() {
  {
    std::lock_guard<std::mutex> lock(watchMu_);
    // Set under the mutex so the watcher cannot miss it between testing the flag and going to
    // sleep. The join then waits for a reload in progress.
    stopping_ = true;
  }
  watchWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::shared_ptr<const CertificateSet> CertificateReloader::Current() const {
  std::lock_guard<std::mutex> lock(currentMu_);
  return current_;
}

base::Result<std::shared_ptr<const CertificateSet>> CertificateReloader::Reload(std::string_view cause) {
  std::lock_guard<std::mutex> reloading(reloadMu_);
  // Taken before reading, so that a change made while reading is seen again.
  lastSeen_ = fingerprint();
  auto read = ReadCertificates(paths_);
  const std::string why(cause);
  if (!read.ok()) {
    logging::Logf("TLS reload on %s failed, still serving the certificate loaded before: %s", why.c_str(),
                  read.error().c_str());
    return read;
  }
  {
    // Held only for the pointer swap, so calls to Current do not wait while files are read.
    std::lock_guard<std::mutex> lock(currentMu_);
    current_ = read.value();
  }
  generation_.fetch_add(1, std::memory_order_acq_rel);
  logging::Logf("TLS certificate reloaded on %s: %s", why.c_str(), read.value()->Describe().c_str());
  return read;
}

CertificateReloader::Fingerprint CertificateReloader::fingerprint() const {
  Fingerprint print;
  for (const std::string* path : {&paths_.cert, &paths_.key, &paths_.clientCa}) {
    struct stat status {};
    if (path->empty() || stat(path->c_str(), &status) != 0) {
      // A missing file gets its own seven values, so its appearing or vanishing counts as a
      // change.
      print.insert(print.end(), {-1, 0, 0, 0, 0, 0, 0});
      continue;
    }
    print.insert(print.end(), {static_cast<int64_t>(status.st_dev), static_cast<int64_t>(status.st_ino),
                               static_cast<int64_t>(status.st_size), status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
                               status.st_ctim.tv_sec, status.st_ctim.tv_nsec});
  }
  return print;
}

void CertificateReloader::WatchFiles(std::chrono::milliseconds interval) {
  // Call it once: assigning to a std::thread that is still running ends the process.
  watcher_ = std::thread([this, interval] { watch(interval); });
}

void CertificateReloader::watch(std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(watchMu_);
  // False after a timeout, which means it is time to poll; true once stopping_ is set.
  while (!watchWake_.wait_for(lock, interval, [this] { return stopping_; })) {
    lock.unlock();
    bool changed;
    {
      std::lock_guard<std::mutex> reloading(reloadMu_);
      changed = fingerprint() != lastSeen_;
    }
    // Called after reloadMu_ is released, since Reload locks it itself. A failed reload has
    // already updated lastSeen_, so it is not repeated until the files change again.
    if (changed) (void)Reload("a change of the files");
    lock.lock();
  }
}

}  // namespace tls
