#include "system_info/specs.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "system_info/gpu.hpp"
#include "system_info/labels.hpp"

namespace mk::system_info {
namespace {

// The JSON writer prints every floating-point value with a fraction ("16.0");
// a whole number of GiB is written as the integer it is, which is its shortest
// form and reads back as the same double. Our values stay below 2^34.
Json gib_number(double value) {
  if (value == std::floor(value) && value >= 0 && value < 0x1p53) {
    return Json(static_cast<std::uint64_t>(value));
  }
  return Json(value);
}

}  // namespace

Json SystemSpecs::to_json() const {
  Json out = Json::object();
  out["cpu"] = cpu;
  out["gpu"] = gpu;
  out["ramTotalGb"] = gib_number(ram_total_gb);
  out["diskTotalGb"] = gib_number(disk_total_gb);
  return out;
}

double bytes_to_gib(std::uint64_t bytes) {
  return std::ldexp(static_cast<double>(bytes), -30);
}

std::uint64_t system_disk_bytes(std::span<const platform::DiskVolume> disks) {
  std::uint64_t largest = 0;
  std::optional<std::uint64_t> drive_c;
  for (const platform::DiskVolume& disk : disks) {
    if (disk.capacity_bytes == 0) continue;
    largest = std::max(largest, disk.capacity_bytes);
    // Only the first two characters matter, and no character but 'c' upper-cases
    // to 'C', so an ASCII test on the raw bytes is the same as on the text.
    const std::string_view path = disk.mount_path;
    if (path.size() >= 2 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':') {
      drive_c = disk.capacity_bytes;
    }
  }
  return drive_c.value_or(largest);
}

SystemSpecs make_specs(const platform::SystemSnapshot& snapshot, std::string_view adapter) {
  SystemSpecs specs;
  std::optional<std::string> brand;
  if (snapshot.processor_brand) brand = to_text(*snapshot.processor_brand);
  specs.cpu = shorten_label(cpu_label(brand));
  specs.gpu = shorten_label(to_text(adapter));
  specs.ram_total_gb = bytes_to_gib(snapshot.memory_total_bytes);
  specs.disk_total_gb = bytes_to_gib(system_disk_bytes(snapshot.disks));
  return specs;
}

SystemSpecs read_system_specs() {
  const platform::SystemSnapshot snapshot = platform::take_system_snapshot();
  return make_specs(snapshot, gpu_label());
}

Json get_system_specs() {
  return read_system_specs().to_json();
}

}  // namespace mk::system_info
