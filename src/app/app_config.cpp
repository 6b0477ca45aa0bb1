/*
 * Turns the two JSON texts carried by the build into one AppConfig: windows, content security
 * policy, updater settings and the calls the page may make. The entry from_build hands the
 * embedded texts to parse, which parses both and passes them to read. Inside read, a missing or
 * mistyped member throws, and parse turns that exception into a failed Result, so callers get a
 * complete configuration or an error text.
 */
#include "app/app_config.hpp"

#include <sstream>

#include "app/app_config_data.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace mk {
namespace {

// Splits at whitespace of any length, so "a  b" gives two sources and an empty text gives none.
std::vector<std::string> split_sources(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream words(text);
  for (std::string word; words >> word;) out.push_back(word);
  return out;
}

// Reads the parts of the configuration this program uses; a missing or
// mistyped member is a build fault, reported with its place.
Result<AppConfig> read(const Json& app, const Json& capability) {
  AppConfig config;
  config.product_name = app.at("productName").get<std::string>();
  config.version = app.at("version").get<std::string>();
  config.identifier = app.at("identifier").get<std::string>();
  config.global_script_interface = app.at("page").at("globalScriptInterface").get<bool>();
  for (const Json& w : app.at("windows")) {
    WindowConfig window;
    window.label = w.at("label").get<std::string>();
    window.url = w.at("url").get<std::string>();
    window.title = w.at("title").get<std::string>();
    window.width = w.at("width").get<int>();
    window.height = w.at("height").get<int>();
    window.resizable = w.at("resizable").get<bool>();
    window.maximizable = w.at("maximizable").get<bool>();
    window.minimizable = w.at("minimizable").get<bool>();
    window.closable = w.at("closable").get<bool>();
    window.decorations = w.at("decorations").get<bool>();
    window.focus = w.at("focus").get<bool>();
    window.visible = w.at("visible").get<bool>();
    window.zoom_hotkeys = w.at("zoomHotkeysEnabled").get<bool>();
    // The one optional member of a window: when it is absent the field keeps its default, while a
    // missing member elsewhere in this loop throws.
    if (w.contains("backgroundColor"))
      window.background_color = w.at("backgroundColor").get<std::string>();
    config.windows.push_back(std::move(window));
  }
  for (const auto& [name, sources] : app.at("security").at("csp").items()) {
    config.csp.emplace_back(name, split_sources(sources.get<std::string>()));
  }
  for (const Json& endpoint : app.at("updater").at("endpoints")) {
    config.updater_endpoints.push_back(endpoint.get<std::string>());
  }
  config.updater_pubkey = app.at("updater").at("pubkey").get<std::string>();

  Capability& cap = config.capability;
  cap.identifier = capability.at("identifier").get<std::string>();
  cap.windows = capability.at("windows").get<std::vector<std::string>>();
  for (const auto& [area, commands] : capability.at("permissions").items()) {
    for (const Json& command : commands) {
      // Joins area and command into the full call name: "updater" with "check" becomes
      // "plugin:updater|check".
      cap.calls.push_back("plugin:" + area + "|" + command.get<std::string>());
    }
  }
  cap.opener_scope = capability.at("openerScope").get<std::vector<std::string>>();
  // An empty "windows" array passes the loop above without an exception, so it needs a check of
  // its own.
  if (config.windows.empty()) return failure("no window is configured");
  return config;
}

}  // namespace

Result<AppConfig> AppConfig::parse(std::string_view app_json, std::string_view capability_json) {
  try {
    return read(Json::parse(app_json), Json::parse(capability_json));
  } catch (const Json::exception& e) {
    // Covers both malformed text and the exceptions thrown in read; exceptions that do not come
    // from the JSON library pass through to the caller.
    return failure(std::string(e.what()));
  }
}

Result<AppConfig> AppConfig::from_build() {
  return parse(build::kAppJson, build::kCapabilityJson);
}

}  // namespace mk
