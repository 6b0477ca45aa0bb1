#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/system_facts.hpp"

namespace mk::system_info {

// The machine as the system card shows it; sizes in units of 2^30 bytes, unrounded.
struct SystemSpecs {
  std::string cpu;
  std::string gpu;
  double ram_total_gb = 0;
  double disk_total_gb = 0;

  // Members cpu, gpu, ramTotalGb, diskTotalGb.
  Json to_json() const;
  bool operator==(const SystemSpecs&) const = default;
};

// The byte count as the nearest double, scaled by 2^-30 (exact).
double bytes_to_gib(std::uint64_t bytes);

// The capacity of the system disk: the last volume on drive C (any case, and
// folders mounted below it), else the largest volume; volumes of capacity 0 do
// not count. 0 without any volume.
std::uint64_t system_disk_bytes(std::span<const platform::DiskVolume> disks);

// The record for one snapshot and the adapter name gpu_label gave.
SystemSpecs make_specs(const platform::SystemSnapshot& snapshot, std::string_view adapter);

// A fresh look at this machine; waits for the adapter query. Never fails.
SystemSpecs read_system_specs();

// The command: the record of read_system_specs as JSON.
Json get_system_specs();

}  // namespace mk::system_info
