#include <array>
#include <cstddef>
#include <system_error>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace mk::platform {

std::expected<std::filesystem::path, std::string> make_private_folder(
    const std::filesystem::path& folder, std::string_view prefix) {
  std::array<std::byte, 8> random{};
  if (auto drawn = secure_random(random); !drawn) return std::unexpected(drawn.error());
  std::filesystem::path path = folder / (std::string(prefix) + hex_encode(random));
  std::error_code error;
  if (!std::filesystem::create_directory(path, error)) {
    if (!error) error = std::make_error_code(std::errc::file_exists);
    return std::unexpected(os_error_text(error));
  }
  return path;
}

}  // namespace mk::platform
