/*
 * Swaps a launcher's folder for the content of a release ZIP. Refusals that concern the target
 * come first, then the lock, the clearing of leftovers, and the filling of a staging folder beside
 * the live one. The live folder's content is not touched before the exchange, so an earlier
 * failure only has to remove the staging folder.
 */
#include "updater/install.hpp"

#include <array>
#include <cstddef>

#include "archive/unpack.hpp"
#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/program_install.hpp"

namespace mk::updater {
namespace {

namespace fs = std::filesystem;

std::string package_manager_text(const fs::path& folder) {
  return "The launcher in " + folder.string() +
         " cannot update itself because it may not change that folder; update it through the "
         "package manager that installed it.";
}

std::string shared_folder_text(const fs::path& folder) {
  return "The launcher in " + folder.string() +
         " cannot update itself because that folder is not its own; update it through the "
         "package manager that installed it.";
}

}  // namespace

Result<> install_zip(const fs::path& verified_zip, const InstallTarget& target) {
  std::error_code error;
  // Links are resolved first, so that the parent and name below belong to the real folder and
  // staging happens beside it.
  const fs::path folder = fs::weakly_canonical(target.folder, error);
  if (error) return failure(mk::platform::os_error_text(error));
  if (!fs::is_directory(folder, error)) {
    return failure("the launcher folder " + folder.string() + " does not exist");
  }
  const fs::path parent = folder.parent_path();
  const std::string name = folder.filename().string();
  // The parent must be writable as well: the lock and the staging folder are created in it.
  for (const fs::path& place : {parent, folder}) {
    auto writable = platform::may_write(place);
    if (!writable) return failure(writable.error());
    if (!*writable) return failure(package_manager_text(folder));
  }
  // symlink_status does not follow links, so a marker that is itself a link does not count.
  if (!fs::is_regular_file(fs::symlink_status(folder / kFolderMarker, error))) {
    return failure(shared_folder_text(folder));
  }

  // One install at a time per folder; whatever an earlier one left is ours to clear.
  auto lock = platform::InstallLock::acquire(parent / ("." + name + ".update.lock"));
  if (!lock) return failure("the update could not lock its folder: " + lock.error());
  // For a folder "app" the prefix is ".app.update-". The lock, ".app.update.lock", does not match
  // it and survives the sweep, which must run under the lock or it could delete the staging folder
  // of an install in progress.
  const std::string prefix = "." + name + std::string(kStagingInfix);
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      (void)mk::platform::remove_tree(entry.path());
    }
  }

  auto made = mk::platform::make_private_folder(parent, prefix);
  if (!made) return failure(made.error());
  const fs::path staging = std::move(*made);
  auto fail = [&](std::string text) -> Result<> {
    (void)mk::platform::remove_tree(staging);
    return failure(std::move(text));
  };
  // The staging folder becomes the launcher's folder, so it takes over the permissions of the one
  // it replaces.
  fs::permissions(staging, fs::status(folder).permissions(), error);
  if (error) return fail(mk::platform::os_error_text(error));

  if (auto unpacked = archive::unpack_archive(verified_zip, staging); !unpacked) {
    return fail("the release could not be unpacked: " + unpacked.error());
  }
  const fs::path executable = staging / target.executable;
  if (!fs::is_regular_file(fs::symlink_status(executable, error))) {
    return fail("the release holds no " + target.executable);
  }
  if (auto made = platform::make_executable(executable); !made) return fail(made.error());

  if (auto exchanged = platform::exchange_folders(folder, staging); !exchanged) {
    return fail("the new release could not take the launcher's place: " + exchanged.error());
  }
  // The former content now sits at the staging path; a failure to delete it
  // only leaves a leftover that the next install clears.
  (void)mk::platform::remove_tree(staging);
  return {};
}

}  // namespace mk::updater
