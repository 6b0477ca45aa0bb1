#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/system_facts.hpp"

namespace mk::platform {

// The graphics cards under a DRM class folder (/sys/class/drm), in card order.
// A PCI card is named "<vendor> <device>" from the PCI ID database at
// `pci_ids` (lspci's wording; "Vendor 1002", "Device 73bf" for unknown ids);
// other cards have no name. Memory is given where the driver publishes it
// (amdgpu's mem_info_vram_total). A missing class folder means no cards.
[[nodiscard]] Result<std::vector<VideoController>> list_drm_adapters(
    const std::filesystem::path& drm_class, const std::filesystem::path& pci_ids);

}  // namespace mk::platform
