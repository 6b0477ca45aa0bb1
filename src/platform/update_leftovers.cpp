#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/ownership.hpp"
#include "platform/program_install.hpp"

namespace mk::platform {

namespace {

// "marrowkeeper-update-" and the letters and digits make_private_temp_folder adds. Read
// in the system's own characters: a name that converts to no text is simply not ours.
bool update_folder_name(const std::filesystem::path& path) {
  constexpr std::string_view kPrefix = "marrowkeeper-update-";
  const std::filesystem::path filename = path.filename();
  const auto& name = filename.native();
  if (name.size() < kPrefix.size() + 6 || name.size() > kPrefix.size() + 16) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = name[i];
    if (i < kPrefix.size()) {
      if (c != static_cast<std::filesystem::path::value_type>(kPrefix[i])) return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return false;
    }
  }
  return true;
}

// Whether anything in the folder (or the folder itself) changed within the last hour.
bool recently_changed(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const auto since = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::error_code error;
  if (fs::last_write_time(folder, error) > since || error) return true;
  for (const auto& item : fs::recursive_directory_iterator(folder, error)) {
    if (item.last_write_time(error) > since || error) return true;
  }
  return static_cast<bool>(error);
}

}  // namespace

void remove_update_leftovers() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return;
  for (const auto& item : fs::directory_iterator(base, error)) {
    // The temporary folder is shared: the name alone may be another user's folder.
    if (!update_folder_name(item.path())) continue;
    const Result<bool> own = is_own_private_folder(item.path());
    if (!own || !*own || recently_changed(item.path())) continue;
    (void)remove_tree(item.path());
  }
}

}  // namespace mk::platform
