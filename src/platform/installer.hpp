#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

// Starting a verified release's installer on Windows.
namespace mk::platform {

enum class ReleaseKind { program, installer_package, zip };

// What a release holds, from its first bytes: a program ("MZ"), a Windows
// Installer package (a compound file), or a ZIP; anything else is none.
[[nodiscard]] std::optional<ReleaseKind> classify(std::string_view head);

// Moves the verified file to a fresh folder of its own under the user's
// temporary folder, named for its kind (a program or package is only started by its
// extension), and returns the new path.
[[nodiscard]] Result<std::filesystem::path> stage_installer(const std::filesystem::path& file,
                                                            ReleaseKind kind);

// Starts the installer through the shell's "open" verb in passive mode (progress
// shown, nothing asked): a program with "/P", a package through the system's
// installer as `msiexec /i "<file>" /passive`. Returns once it is started.
[[nodiscard]] Result<> start_installer(const std::filesystem::path& file, ReleaseKind kind);

}  // namespace mk::platform
