#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip/names.hpp"
#include "archive/zip/reader.hpp"
#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/installer.hpp"
#include "platform/process.hpp"
#include "platform/program_install.hpp"
#include "updater/installer_stage.hpp"
#include "updater/update.hpp"

// The installer that runs is exactly what was verified: the download is held open from
// its check on (no other program may write, rename or delete it), checked again against
// the verified hash through that handle, copied from it into a file no other program may
// write while it is made, and that file, held again and checked against what was written,
// is started by its full path while it is held.
namespace mk::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = std::size_t{1} << 20;

using Sink = std::function<Result<>(std::string_view)>;

// Every byte of the held file, in order.
Result<> copy_file(const platform::InputFile& file, const Sink& sink) {
  std::vector<char> block(kBlock);
  for (std::uint64_t at = 0;;) {
    auto n = file.read_at(at, block.data(), block.size());
    if (!n) return failure(n.error());
    if (*n == 0) return {};
    if (auto taken = sink(std::string_view(block.data(), *n)); !taken) return taken;
    at += *n;
  }
}

Result<Hasher::Hash> hash_of(const platform::InputFile& file) {
  Hasher hasher;
  auto read = copy_file(file, [&](std::string_view bytes) -> Result<> {
    hasher.update(bytes);
    return {};
  });
  if (!read) return failure(read.error());
  return hasher.finish();
}

Result<std::string> head_of(const platform::InputFile& file) {
  std::array<char, 8> head{};
  auto n = file.read_at(0, head.data(), head.size());
  if (!n) return failure(n.error());
  return std::string(head.data(), *n);
}

// Every byte of one entry, decoded and checked against its CRC-32.
Result<> copy_entry(zip::Reader& reader, std::size_t index, const Sink& sink) {
  auto entry = reader.open_entry(index);
  if (!entry) return failure(entry.error());
  std::vector<std::byte> block(kBlock);
  for (;;) {
    auto n = entry->read(block);
    if (!n) return failure(n.error());
    if (*n == 0) return {};
    if (auto taken = sink(std::string_view(reinterpret_cast<const char*>(block.data()), *n));
        !taken) {
      return taken;
    }
  }
}

// The one installer at the ZIP's top level: an entry whose own first bytes make it one.
struct Inner {
  std::size_t index = 0;
  platform::ReleaseKind kind = platform::ReleaseKind::program;
};

Result<Inner> installer_in(zip::Reader& reader) {
  std::vector<Inner> found;
  const auto& entries = reader.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto name = zip::safe_name(entries[i].name);
    if (entries[i].is_directory() || !name || name->find_first_of("/\\") != std::string::npos) {
      continue;
    }
    auto entry = reader.open_entry(i);
    if (!entry) return failure(entry.error());
    std::array<std::byte, 8> head{};
    auto n = entry->read(head);
    if (!n) return failure(n.error());
    const auto kind =
        platform::classify(std::string_view(reinterpret_cast<const char*>(head.data()), *n));
    if (kind && *kind != platform::ReleaseKind::zip) found.push_back({i, *kind});
  }
  if (found.size() != 1) return failure("the release ZIP does not hold exactly one installer");
  return found.front();
}

struct Staged {
  fs::path file;
  platform::ReleaseKind kind;
  Hasher::Hash hash;
};

// Writes what `produce` gives into a fresh private folder, under the name its kind is
// started by; the hash is of the bytes written.
Result<Staged> stage(platform::ReleaseKind kind,
                     const std::function<Result<>(const Sink&)>& produce) {
  auto name = platform::installer_name(kind);
  if (!name) return failure(name.error());
  auto folder = platform::make_private_temp_folder();
  if (!folder) return failure("the installer's folder could not be made: " + folder.error());
  const fs::path file = *folder / *name;
  auto out = platform::OutputFile::create(file);
  if (!out) return failure("the installer could not be put in place: " + out.error());
  Hasher hasher;
  auto written = produce([&](std::string_view bytes) -> Result<> {
    hasher.update(bytes);
    return out->write_all(bytes.data(), bytes.size());
  });
  if (written) written = out->close();
  if (!written) {
    (void)out->close();
    (void)platform::remove_tree(*folder);
    return failure("the installer could not be put in place: " + written.error());
  }
  return Staged{file, kind, hasher.finish()};
}

// The verified download, checked again through a handle of our own, staged as the
// installer it is or holds.
Result<Staged> stage_release(const DownloadedRelease& release) {
  auto download = platform::InputFile::hold(release.file());
  if (!download) return failure("the downloaded release could not be opened: " + download.error());
  auto now = hash_of(*download);
  if (!now) return failure("the downloaded release could not be read: " + now.error());
  if (*now != release.hash()) {
    return failure("the release was refused: the downloaded file changed after it was verified");
  }
  auto head = head_of(*download);
  if (!head) return failure("the downloaded release could not be read: " + head.error());
  const auto kind = platform::classify(*head);
  if (!kind) return failure("the release is neither an installer nor a ZIP");
  if (*kind != platform::ReleaseKind::zip) {
    return stage(*kind, [&](const Sink& sink) { return copy_file(*download, sink); });
  }
  auto reader = zip::Reader::open(std::move(*download));
  if (!reader) return failure("the release could not be unpacked: " + reader.error());
  auto inner = installer_in(*reader);
  if (!inner) return failure(inner.error());
  return stage(inner->kind,
               [&](const Sink& sink) { return copy_entry(*reader, inner->index, sink); });
}

}  // namespace

StagedInstaller::~StagedInstaller() {
  held_.reset();
  if (!file_.empty()) (void)platform::remove_tree(file_.parent_path());
}

Result<StagedInstaller> stage_installer(const DownloadedRelease& release) {
  auto staged = stage_release(release);
  if (!staged) return failure(staged.error());
  StagedInstaller installer(staged->file, staged->kind);
  // Between writing and holding it the file was nobody's: what is held must be what
  // was written.
  auto held = platform::InputFile::hold(staged->file);
  if (!held) return failure("the installer could not be opened: " + held.error());
  auto held_hash = hash_of(*held);
  if (!held_hash) return failure("the installer could not be read: " + held_hash.error());
  if (*held_hash != staged->hash) {
    return failure("the release was refused: the installer changed after it was written");
  }
  installer.held_.emplace(std::move(*held));
  return installer;
}

Result<> install_release(DownloadedRelease& release, const InstallTarget&) {
  auto installer = stage_installer(release);
  if (!installer) return failure(installer.error());
  if (auto started = platform::start_installer(installer->file(), installer->kind()); !started) {
    return started;
  }
  // The installer runs from its own folder, which stays; the download's is ours to remove,
  // as the process ends at once (no destructor runs). The installer, started, holds its
  // own file.
  release.discard();
  // The installer replaces the launcher; this process must be gone for it to do so.
  mk::platform::exit_now(0);
}

}  // namespace mk::updater
