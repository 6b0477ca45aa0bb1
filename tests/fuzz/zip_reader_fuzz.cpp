// libFuzzer target for the ZIP reader (scripts/fuzz.sh): opens the input as an archive
// and reads every entry. The unit tests also run it in their own mutation loop
// (zip_fuzz_test.cpp).

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip/reader.hpp"

namespace {

// One in-memory file, rewritten per input: the reader opens archives by path.
int archive_fd() {
  static const int fd = memfd_create("zip-fuzz", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = archive_fd();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  auto reader = mk::zip::Reader::open("/proc/self/fd/" + std::to_string(fd));
  if (!reader) return 0;
  std::vector<std::byte> buffer(65536);
  // Entries may honestly declare gigabytes; the harness reads a bounded amount of each.
  constexpr std::size_t kReadLimit = 16u << 20;
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    (void)mk::zip::safe_name(reader->entries()[i].name);
    auto entry = reader->open_entry(i);
    if (!entry) continue;
    std::size_t total = 0;
    while (total < kReadLimit) {
      auto n = entry->read(buffer);
      if (!n || *n == 0) break;
      total += *n;
    }
  }
  return 0;
}
