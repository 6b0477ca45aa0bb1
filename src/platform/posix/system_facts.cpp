#include "platform/system_facts.hpp"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/result.hpp"
#include "platform/cpuid.hpp"
#include "platform/posix/drm_adapters.hpp"

namespace mk::platform {
namespace {

std::uint64_t memory_total() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

#if defined(__x86_64__) || defined(__i386__)
std::optional<std::string> processor_brand() {
  return cpuid_brand();
}
#else
// Without CPUID the kernel's "model name" is the closest thing to a brand string.
std::optional<std::string> processor_brand() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("model name")) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    return line.substr(colon + 1);
  }
  return std::nullopt;
}
#endif

std::uint64_t capacity(const char* mount_point) {
  struct statvfs info {};
  if (statvfs(mount_point, &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
}

// mountinfo writes blanks, tabs, line breaks and backslashes in paths as \ooo.
std::string unescape_mount_path(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const char* d = text.data() + i + 1;
      if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
        out.push_back(static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The root file system stands for drive C: whatever backs it (a block device, or an
// overlay in a container), it is the disk the system runs from. Beside it come the
// other mounted file systems that live on a block device, the Linux counterpart of
// fixed and removable drives; pseudo and network file systems are left out.
std::vector<DiskVolume> disks() {
  std::vector<DiskVolume> volumes;
  volumes.push_back({"C:\\", capacity("/")});
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point)) continue;
    if (mount_point == "/") continue;
    if (access(("/sys/dev/block/" + device).c_str(), F_OK) != 0) continue;
    std::string path = unescape_mount_path(mount_point);
    const std::uint64_t bytes = capacity(path.c_str());
    volumes.push_back({std::move(path), bytes});
  }
  return volumes;
}

}  // namespace

SystemSnapshot take_system_snapshot() {
  SystemSnapshot snapshot;
  snapshot.memory_total_bytes = memory_total();
  snapshot.processor_brand = processor_brand();
  snapshot.disks = disks();
  return snapshot;
}

Result<std::vector<VideoController>> query_video_controllers() {
  return list_drm_adapters("/sys/class/drm", "/usr/share/misc/pci.ids");
}

std::string_view video_controller_source() {
  return "/sys/class/drm";
}

void write_to_stderr(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace mk::platform
