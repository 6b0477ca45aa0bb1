#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace mk::platform {

// A mounted volume. The mount path is the platform's own text (C:\ on Windows);
// on Linux the root file system is reported as C:\ because it is the system disk.
struct DiskVolume {
  std::string mount_path;
  std::uint64_t capacity_bytes = 0;
};

// What the machine says about itself at one moment. Texts are bytes as the
// system gave them and need not be valid UTF-8.
struct SystemSnapshot {
  std::uint64_t memory_total_bytes = 0;  // 0 when it cannot be read
  // The first logical processor's brand string, ended at its first NUL; none
  // when no processor can be asked.
  std::optional<std::string> processor_brand;
  std::vector<DiskVolume> disks;  // fixed and removable volumes, in the system's order
};

// Reads memory, then processor, then disks, afresh on every call.
SystemSnapshot take_system_snapshot();

// One graphics adapter as the system lists it.
struct VideoController {
  std::optional<std::string> name;
  std::optional<std::uint64_t> adapter_ram;  // bytes, when the driver tells

  bool operator==(const VideoController&) const = default;
};

// Every graphics adapter in the system's order, or one failure text. Blocking;
// meant for a thread of its own (on Windows it initialises COM for that thread).
[[nodiscard]] Result<std::vector<VideoController>> query_video_controllers();

// The name the adapter list is read from, for diagnostics ("Win32_VideoController").
std::string_view video_controller_source();

// Writes the bytes to standard error with a single write, so that a line never
// interleaves with output of other threads.
void write_to_stderr(std::string_view bytes);

}  // namespace mk::platform
