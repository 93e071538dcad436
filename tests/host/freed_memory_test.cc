// Against the allocator the service links (this test links tcmalloc too).
#include "host/freed_memory.h"

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr size_t kMiB = size_t{1} << 20;

size_t ResidentBytes() {
  size_t pages = 0;
  size_t resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Four 25 MiB buffers, written through and freed, as a burst of large
// requests leaves them.
void AllocateAndFreeBurst() {
  std::vector<std::unique_ptr<char[]>> buffers;
  for (int i = 0; i < 4; ++i) buffers.push_back(std::make_unique<char[]>(25 * kMiB));  // zeroed: resident
}

TEST(FreedMemoryTest, ReturnsWhatIsBeyondTheReserveToTheSystem) {
  if (!host::AllocatorFreeBytes()) GTEST_SKIP() << "built without tcmalloc";
  host::ReturnFreedMemory(0);
  AllocateAndFreeBurst();
  // Most of the burst; tcmalloc may have released a little by itself.
  const size_t freeBefore = *host::AllocatorFreeBytes();
  ASSERT_GE(freeBefore, 64 * kMiB);
  const size_t residentBefore = ResidentBytes();

  EXPECT_EQ(host::ReturnFreedMemory(16 * kMiB), freeBefore - 16 * kMiB);
  EXPECT_LE(*host::AllocatorFreeBytes(), 16 * kMiB);
  const double returnedMiB = (static_cast<double>(residentBefore) - static_cast<double>(ResidentBytes())) / kMiB;
  EXPECT_GE(returnedMiB, static_cast<double>(freeBefore - 16 * kMiB) / kMiB - 8) << "freed pages still resident";
  EXPECT_EQ(host::ReturnFreedMemory(16 * kMiB), 0u) << "nothing is left beyond the reserve";
}

TEST(FreedMemoryTest, ReturnerGivesBackABurstWithinAFewIntervals) {
  if (!host::AllocatorFreeBytes()) GTEST_SKIP() << "built without tcmalloc";
  host::FreedMemoryReturner returner(16 * kMiB, std::chrono::milliseconds(20));
  AllocateAndFreeBurst();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (*host::AllocatorFreeBytes() > 16 * kMiB && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(*host::AllocatorFreeBytes(), 16 * kMiB);
}

}  // namespace
