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

// The name an installer of that kind is started under: the system starts a program or
// a package only by its extension.
[[nodiscard]] Result<std::filesystem::path> installer_name(ReleaseKind kind);

// Starts the installer by its full path in passive mode (progress shown, nothing
// asked): a program with "/P", a package through the system's own installer as
// `msiexec /i "<file>" /passive`. It inherits none of our handles. Returns once it is
// started.
[[nodiscard]] Result<> start_installer(const std::filesystem::path& file, ReleaseKind kind);

}  // namespace mk::platform
