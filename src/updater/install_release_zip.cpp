#include <array>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "updater/update.hpp"

namespace mk::updater {
namespace {

bool starts_as_zip(const std::filesystem::path& file) {
  auto in = mk::platform::InputFile::open(file);
  if (!in) return false;
  std::array<char, 4> head{};
  auto n = in->read_at(0, head.data(), head.size());
  return n && *n == head.size() && head == std::array<char, 4>{'P', 'K', '\x03', '\x04'};
}

}  // namespace

Result<> install_release(DownloadedRelease& release, const InstallTarget& target) {
  // A release here is a ZIP of the launcher's folder; other content is refused.
  if (!starts_as_zip(release.file())) {
    return failure("the release is not a ZIP archive");
  }
  return install_zip(release.file(), target);
}

}  // namespace mk::updater
