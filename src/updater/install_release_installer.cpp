#include <array>
#include <vector>

#include "archive/unpack.hpp"
#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/installer.hpp"
#include "platform/process.hpp"
#include "updater/update.hpp"

namespace mk::updater {
namespace {

namespace fs = std::filesystem;

std::optional<platform::ReleaseKind> kind_of(const fs::path& file) {
  auto in = mk::platform::InputFile::open(file);
  if (!in) return std::nullopt;
  std::array<char, 8> head{};
  auto n = in->read_at(0, head.data(), head.size());
  if (!n) return std::nullopt;
  return platform::classify(std::string_view(head.data(), *n));
}

}  // namespace

Result<> install_release(const DownloadedRelease& release, const InstallTarget&) {
  auto kind = kind_of(release.file());
  if (!kind) return failure("the release is neither an installer nor a ZIP");
  fs::path installer = release.file();
  if (*kind == platform::ReleaseKind::zip) {
    // The one installer at the ZIP's top level, unpacked by our own safe extractor.
    const fs::path unpacked = release.folder() / "unpacked";
    if (auto done = archive::unpack_archive(release.file(), unpacked); !done) {
      return failure("the release could not be unpacked: " + done.error());
    }
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(unpacked, error)) {
      if (!entry.is_regular_file()) continue;
      if (auto inner = kind_of(entry.path()); inner && *inner != platform::ReleaseKind::zip) {
        found.push_back(entry.path());
        kind = inner;
      }
    }
    if (error) return failure("the unpacked release could not be read: " + error.message());
    if (found.size() != 1) {
      return failure("the release ZIP does not hold exactly one installer");
    }
    installer = found.front();
  }
  auto staged = platform::stage_installer(installer, *kind);
  if (!staged) return failure(staged.error());
  if (auto started = platform::start_installer(*staged, *kind); !started) return started;
  // The installer runs from its own folder; the download's is ours to remove, as the
  // process ends at once (no destructor runs).
  (void)platform::remove_tree(release.folder());
  // The installer replaces the launcher; this process must be gone for it to do so.
  mk::platform::exit_now(0);
}

}  // namespace mk::updater
