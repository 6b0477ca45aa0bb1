#include "game_manager/layout.hpp"

#include <fstream>
#include <iterator>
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

std::optional<std::string> read_installed_version(const fs::path& install_folder) {
  std::ifstream in(install_folder / kRecordName, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  Json record = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;
  auto version = record.find("version");
  if (version == record.end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

Result<> write_installed_version(const fs::path& install_folder, std::string_view version) {
  const std::string text = installed_record_text(version);
  auto file = platform::OutputFile::create(install_folder / kRecordName);
  if (!file) return failure(file.error());
  if (auto written = file->write_all(text.data(), text.size()); !written) return written;
  return file->close();
}

}  // namespace mk::game
