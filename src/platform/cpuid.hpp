#pragma once

#include <optional>
#include <string>

namespace mk::platform {

// The processor's brand string from CPUID leaves 0x80000002 to 0x80000004,
// ended at its first NUL; none on processors without those leaves.
std::optional<std::string> cpuid_brand();

}  // namespace mk::platform
