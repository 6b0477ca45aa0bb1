/*
 * Fills a buffer from getrandom, resuming after short reads and signals until it is full; after a
 * failure the buffer may be partly filled.
 */
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace mk::platform {

Result<> secure_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(os_error_text({errno, std::system_category()}));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace mk::platform
