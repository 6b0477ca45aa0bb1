/*
 * Fills a buffer with random bytes from the system's preferred generator, in as many calls as its
 * 32-bit count requires; an empty buffer succeeds without a call.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <limits>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace mk::platform {

Result<> secure_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(
        std::min<std::size_t>(out.size() - done, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done),
                                              chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      // os_error_text looks the code up as a Win32 error, so the NTSTATUS is translated first.
      const ULONG code = ::RtlNtStatusToDosError(status);
      return failure(os_error_text({static_cast<int>(code), std::system_category()}));
    }
    done += chunk;
  }
  return {};
}

}  // namespace mk::platform
