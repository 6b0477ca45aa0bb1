#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mk::shell {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool focus = true;
  bool visible = true;
  bool zoom_hotkeys = true;
  // Painted by the window itself from the moment it appears, while the web view and the
  // page are still starting; the page's own background colour, so that nothing flashes.
  std::string background_color;
};

// One directive of the content-security policy: its name and its sources in order.
using CspDirective = std::pair<std::string, std::vector<std::string>>;

// What the page in a window may ask of the shell.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> calls;  // "plugin:AREA|COMMAND"
  std::vector<std::string> opener_scope;
};

// What the shell needs to know of the application: names, windows, policy.
struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::vector<CspDirective> csp;
  bool global_script_interface = false;
  Capability capability;
};

}  // namespace mk::shell
