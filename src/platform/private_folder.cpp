/*
 * Creates a folder under a random name, drawing 8 bytes and appending them in hex to the prefix.
 */
#include <array>
#include <cstddef>
#include <system_error>

#include "base/result.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace mk::platform {

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& folder,
                                                  std::string_view prefix) {
  std::array<std::byte, 8> random{};
  if (auto drawn = secure_random(random); !drawn) return failure(drawn.error());
  std::filesystem::path path = folder / (std::string(prefix) + hex_encode(random));
  std::error_code error;
  if (!std::filesystem::create_directory(path, error)) {
    // create_directory returns false without an error when the folder already exists; that becomes
    // a failure, so an existing folder is never handed out as new.
    if (!error) error = std::make_error_code(std::errc::file_exists);
    return failure(os_error_text(error));
  }
  return path;
}

}  // namespace mk::platform
