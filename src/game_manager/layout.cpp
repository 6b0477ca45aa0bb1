#include "game_manager/layout.hpp"

#include <mutex>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace mk::game {
namespace {

std::once_flag legacy_removal;

// LOCALAPPDATA\com.lumenharbor.marrowkeeper\game
fs::path legacy_install_dir(const fs::path& local_app_data) {
  return local_app_data / "com.lumenharbor.marrowkeeper" / "game";
}

void remove_legacy_install_dir() {
  auto base = platform::local_app_data();
  if (!base) return;
  fs::path legacy = legacy_install_dir(*base);
  // Failures are left for a later run: the step counts as done either way.
  if (is_folder(legacy)) (void)platform::remove_tree(legacy);
}

// The record's exact bytes.
std::string installed_record_text(std::string_view version) {
  // Characters outside ASCII stay UTF-8; invalid bytes cannot come from a parsed manifest.
  std::string value = Json(version).dump(-1, ' ', false, Json::error_handler_t::replace);
  return "{\n  \"version\": " + value + "\n}";
}

}  // namespace

Result<fs::path> product_dir() {
  auto base = platform::local_app_data();
  if (!base) return failure(std::string(kMissingLocalAppData));
  return *base / "Marrowkeeper";
}

Result<fs::path> install_dir() {
  std::call_once(legacy_removal, remove_legacy_install_dir);
  auto product = product_dir();
  if (!product) return product;
  fs::path folder = *product / "Game";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failure(platform::os_error_text(error));
  return folder;
}

Result<fs::path> saved_dir() {
  auto product = product_dir();
  if (!product) return product;
  return *product / "Saved";
}

bool is_file_present(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

Result<> clear_own_name(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return {};
  return platform::remove_tree(path);
}

std::optional<std::string> read_installed_version(const fs::path& install_folder) {
  // Through the platform's reader, whose failures are results: whatever stands at the
  // record's name (a folder an archive made there, say) reads as no record.
  auto in = platform::InputFile::open(install_folder / kRecordName);
  if (!in) return std::nullopt;
  constexpr std::uint64_t kLargestRecord = 1 << 20;  // a version: a few bytes of JSON
  if (in->size() > kLargestRecord) return std::nullopt;
  std::string text(static_cast<std::size_t>(in->size()), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    auto got = in->read_at(done, text.data() + done, text.size() - done);
    if (!got || *got == 0) return std::nullopt;
    done += *got;
  }
  Json record = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;
  auto version = record.find("version");
  if (version == record.end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

Result<> write_installed_version(const fs::path& install_folder, std::string_view version) {
  const std::string text = installed_record_text(version);
  const fs::path record = install_folder / kRecordName;
  // Only a file of our own is written over; anything else there is made room for, so that
  // a link is never written through.
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(record, error))) {
    if (auto cleared = clear_own_name(record); !cleared) return cleared;
  }
  auto file = platform::OutputFile::create(record);
  if (!file) return failure(file.error());
  if (auto written = file->write_all(text.data(), text.size()); !written) return written;
  return file->close();
}

}  // namespace mk::game
