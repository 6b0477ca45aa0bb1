#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "build_settings.hpp"

namespace mk::devserver {

struct Options {
  int port = 8443;
  std::filesystem::path cert;
  std::filesystem::path key;
  // Test steering under /__control; without it those paths do not exist.
  bool control = false;
  // Page origins admitted with credentials, besides the shell's own.
  // The page's origins in the Linux and the Windows window.
  std::vector<std::string> allowed_origins{"app://localhost", build::kPageOriginHttps};
  std::string game_version = "1.0.0";
  bool clear_cache = false;
  std::filesystem::path archive;
  std::string demo_password = "marrow-demo-1";
  // The release offered at launcher.json, in the form /__control/release takes;
  // null when none is configured (the endpoint then answers 204).
  Json release;
  bool help = false;
};

std::string usage_text();

Result<Options> parse_options(int argc, char** argv);

}  // namespace mk::devserver
