#include "updater/update.hpp"

#include <array>

#include "platform/fs.hpp"
#include "updater/install_platform.hpp"

namespace mk::updater {
namespace {

namespace fs = std::filesystem;

bool starts_as_zip(const fs::path& file) {
  auto in = mk::platform::InputFile::open(file);
  if (!in) return false;
  std::array<char, 4> head{};
  auto n = in->read_at(0, head.data(), head.size());
  return n && *n == head.size() && head == std::array<char, 4>{'P', 'K', '\x03', '\x04'};
}

}  // namespace

std::expected<InstallTarget, std::string> running_install_target() {
  auto executable = platform::running_executable();
  if (!executable) return std::unexpected(executable.error());
  return InstallTarget{executable->parent_path(), executable->filename().string()};
}

std::expected<void, std::string> download_and_install(const Settings& settings,
                                                      const Release& release,
                                                      const InstallTarget& target,
                                                      const Progress& progress) {
  auto folder = platform::make_private_temp_folder();
  if (!folder)
    return std::unexpected("the update could not make a temporary folder: " + folder.error());
  struct Cleanup {
    fs::path path;
    ~Cleanup() { (void)mk::platform::remove_tree(path); }
  } cleanup{*folder};

  const fs::path file = *folder / "release.zip";
  if (auto fetched = download_verified(settings, release, file, progress); !fetched) {
    return fetched;
  }
  // Only ZIP releases are installed on this system; other content is refused.
  if (!starts_as_zip(file)) return std::unexpected(std::string("the release is not a ZIP archive"));
  return install_zip(file, target);
}

}  // namespace mk::updater
