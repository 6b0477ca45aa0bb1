#pragma once

namespace mk::build {
// The application configuration and the window's capability as the build read them.
extern const char* const kAppJson;
extern const char* const kCapabilityJson;
}  // namespace mk::build
