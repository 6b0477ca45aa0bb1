/*
 * Reads the brand string straight from the processor on x86 and reports none on every other
 * architecture.
 */
#include "platform/cpuid.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

#include <cstring>
#endif

namespace mk::platform {

#if defined(__x86_64__) || defined(__i386__)
std::optional<std::string> cpuid_brand() {
  if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004) return std::nullopt;
  char brand[48];
  for (std::size_t leaf = 0; leaf < 3; ++leaf) {
    unsigned regs[4];
    __cpuid(0x80000002 + static_cast<unsigned>(leaf), regs[0], regs[1], regs[2], regs[3]);
    std::memcpy(brand + 16 * leaf, regs, sizeof regs);
  }
  // A brand that fills all 48 bytes has no NUL, so strnlen stops at the buffer's end.
  return std::string(brand, strnlen(brand, sizeof brand));
}
#else
std::optional<std::string> cpuid_brand() {
  return std::nullopt;
}
#endif

}  // namespace mk::platform
