/*
 * Holds what tests can steer in the development server and answers the requests under /__control
 * that steer it. Control::handle picks the action and parses the JSON body; the matching setter
 * checks the settings in full, then stores the result under mutex_. The getters take the same
 * mutex and return copies, falling back to defaults_ where a test has set no manifest or archive.
 * The origin has to be set before reset() builds the default release, because an installer URL is
 * composed from it. Accounts and sessions live in the Store, which reset, session and account
 * requests change through its own methods.
 */
#include "control.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string_view>

#include "base/result.hpp"
#include "base/text.hpp"

namespace mk::devserver {
namespace {

namespace fs = std::filesystem;

// Refuses a member outside the list, so that a misspelt name such as "delayMS" gives an error
// instead of being ignored. It also turns away null and arrays, which lets the callers treat the
// settings as an object afterwards.
Result<> only_members(const Json& settings, std::initializer_list<std::string_view> allowed) {
  if (!settings.is_object()) return failure("the settings must be a JSON object");
  for (const auto& [key, value] : settings.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return failure("unknown member \"" + key + "\"");
    }
  }
  return {};
}

// The result has two layers: a failure means a bad value, while success with an empty optional
// means the member was absent or null. So 0 gives 0, null gives no value, and -1 or 1.5 gives an
// error.
Result<std::optional<std::uint64_t>> count_member(const Json& settings, const char* name) {
  if (!settings.contains(name) || settings[name].is_null()) return std::nullopt;
  const Json& value = settings[name];
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) {
    return failure(std::string("\"") + name + "\" must be a whole number, 0 or more");
  }
  return value.get<std::uint64_t>();
}

// The member must exist: indexing a const Json by a missing key is undefined, so callers test
// contains() first. A member present as null is an error here, unlike in count_member.
Result<std::string> string_member(const Json& settings, const char* name) {
  const Json& value = settings[name];
  if (!value.is_string()) return failure(std::string("\"") + name + "\" must be a string");
  return value.get<std::string>();
}

// Relative paths are refused because they would depend on the server's working directory. The
// error_code overload makes an unreadable path come back as "no such file" rather than as an
// exception.
Result<fs::path> existing_file(const std::string& text) {
  const fs::path path(text);
  if (!path.is_absolute()) return failure(text + ": not an absolute path");
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return failure(text + ": no such file");
  return path;
}

// The encoded length counts the terminating zero, which libsodium writes too: 3 bytes need 4
// characters and the zero, so out starts at 5 and is cut to 4 at the end. Without that cut the
// zero would end up inside the JSON string.
std::string base64(const std::string& bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), kVariant);
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

Control::Control(Defaults defaults, Store& store) : defaults_(std::move(defaults)), store_(store) {}

void Control::set_origin(std::string origin) {
  std::lock_guard lock(mutex_);
  origin_ = std::move(origin);
}

// The default release is rebuilt first, so a failure returns before anything has changed. That
// call also has to come before the lock, since make_release may take mutex_ itself and a
// std::mutex can't be locked twice by one thread. origin_ is kept, as it belongs to the running
// server and not to a test.
Result<> Control::reset() {
  auto release = make_release(defaults_.release);
  if (!release) return failure("release: " + release.error());
  store_.reset();
  std::lock_guard lock(mutex_);
  rules_.clear();
  manifest_.reset();
  archive_.reset();
  release_ = std::move(*release);
  needs_refresh_ = false;
  counts_.clear();
  return {};
}

// A path seen for the first time starts at zero through operator[], so its first count is 1.
void Control::count(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++counts_[path];
}

// Returns a copy, so the caller can wait out a delay or send a slow body without holding the lock
// while another request replaces the rule.
std::optional<EndpointRule> Control::rule(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = rules_.find(path);
  if (it == rules_.end()) return std::nullopt;
  return it->second;
}

Reply Control::game_manifest() const {
  std::lock_guard lock(mutex_);
  if (manifest_) return Reply{200, "application/json", *manifest_, {}};
  return Reply::json(
      200, Json{{"version", defaults_.game_version}, {"clearCache", defaults_.clear_cache}});
}

fs::path Control::archive() const {
  std::lock_guard lock(mutex_);
  return archive_.value_or(defaults_.archive);
}

std::optional<Release> Control::release() const {
  std::lock_guard lock(mutex_);
  return release_;
}

bool Control::needs_refresh() const {
  std::lock_guard lock(mutex_);
  return needs_refresh_;
}

// Forms: null or {} (no release: 204); {"raw": text} served verbatim;
// {"manifest": {...}} served as given; or the members version, notes,
// pub_date, url or installer (a file this server then serves), signature or
// signatureFile (a minisign signature file, sent Base64-encoded), and platform
// (default "windows-x86_64"), from which a manifest with that one platform
// entry is built.
Result<std::optional<Release>> Control::make_release(const Json& settings) const {
  if (settings.is_null() || (settings.is_object() && settings.empty())) return std::nullopt;
  auto checked = only_members(settings, {"raw", "manifest", "version", "notes", "pub_date", "url",
                                         "installer", "signature", "signatureFile", "platform"});
  if (!checked) return failure(checked.error());
  Release release;
  // The forms are tried in order, and the first one present wins: with "raw" or "manifest" given,
  // the remaining members are not read, although their names have been checked. Neither form sets
  // an installer, so no installer file is served for such a release.
  if (settings.contains("raw")) {
    auto raw = string_member(settings, "raw");
    if (!raw) return failure(raw.error());
    // The text is not parsed, which lets a test offer a manifest that isn't valid JSON.
    release.manifest = *raw;
    return release;
  }
  if (settings.contains("manifest")) {
    release.manifest = settings["manifest"].dump();
    return release;
  }
  Json manifest = Json::object();
  for (const char* name : {"version", "notes", "pub_date"}) {
    if (!settings.contains(name)) continue;
    auto text = string_member(settings, name);
    if (!text) return failure(text.error());
    manifest[name] = *text;
  }
  if (!manifest.contains("version")) return failure("\"version\" is missing");

  Json entry = Json::object();
  // "signatureFile" takes precedence over "signature" when both are given. The file is read now,
  // so later changes to it don't reach the manifest until the release is set again.
  if (settings.contains("signatureFile")) {
    auto name = string_member(settings, "signatureFile");
    if (!name) return failure(name.error());
    auto path = existing_file(*name);
    if (!path) return failure(path.error());
    std::ifstream in(*path, std::ios::binary);
    entry["signature"] = base64({std::istreambuf_iterator<char>(in), {}});
  } else if (settings.contains("signature")) {
    auto text = string_member(settings, "signature");
    if (!text) return failure(text.error());
    entry["signature"] = *text;
  } else {
    return failure("\"signature\" or \"signatureFile\" is missing");
  }
  if (settings.contains("installer")) {
    auto name = string_member(settings, "installer");
    if (!name) return failure(name.error());
    auto path = existing_file(*name);
    if (!path) return failure(path.error());
    release.installer = *path;
    // The plain file name goes into installer_path, which route() compares with the request's
    // path, while the URL in the manifest carries the percent-encoded name. Changing one form
    // without the other would make the advertised URL miss the file.
    release.installer_path = kInstallerPrefix + path->filename().string();
    // Guards origin_, and is the reason why callers must not hold mutex_ when they call
    // make_release.
    std::lock_guard lock(mutex_);
    entry["url"] = origin_ + kInstallerPrefix + percent_encode(path->filename().string());
  } else if (settings.contains("url")) {
    auto url = string_member(settings, "url");
    if (!url) return failure(url.error());
    entry["url"] = *url;
  } else {
    return failure("\"installer\" or \"url\" is missing");
  }
  std::string platform = "windows-x86_64";
  if (settings.contains("platform")) {
    auto key = string_member(settings, "platform");
    if (!key) return failure(key.error());
    platform = *key;
  }
  manifest["platforms"] = Json{{platform, entry}};
  release.manifest = manifest.dump();
  return release;
}

// Builds a complete rule before taking the lock, so a bad member leaves the path's earlier rule in
// force. A new rule replaces the old one whole: posting "status" and later "delayMs" for the same
// path keeps just the delay.
Result<> Control::set_endpoint(const Json& settings) {
  auto checked = only_members(settings, {"path", "status", "delayMs", "cutAfter", "bytesPerSecond",
                                         "noContentLength", "body"});
  if (!checked) return checked;
  if (!settings.contains("path")) return failure("\"path\" is missing");
  auto path = string_member(settings, "path");
  if (!path) return failure(path.error());
  if (!path->starts_with('/')) return failure("\"path\" must begin with /");

  EndpointRule rule;
  if (settings.contains("status")) {
    const Json& status = settings["status"];
    if (!status.is_number_integer() || status.get<int>() < 200 || status.get<int>() > 599) {
      return failure("\"status\" must be a whole number from 200 to 599");
    }
    rule.status = status.get<int>();
  }
  if (settings.contains("body")) {
    auto body = string_member(settings, "body");
    if (!body) return failure(body.error());
    rule.body = *body;
  }
  auto delay = count_member(settings, "delayMs");
  auto cut = count_member(settings, "cutAfter");
  auto rate = count_member(settings, "bytesPerSecond");
  // The three results are checked together before any is dereferenced below; the error reported is
  // that of the first bad one.
  for (const auto* member : {&delay, &cut, &rate}) {
    if (!*member) return failure(member->error());
  }
  rule.delay = std::chrono::milliseconds(delay->value_or(0));
  rule.shape.cut_after = *cut;
  rule.shape.bytes_per_second = *rate;
  // An absent rate is an empty optional, which doesn't equal 0, so this refuses an explicit zero
  // and lets "no throttle" pass.
  if (rule.shape.bytes_per_second == 0u) {
    return failure("\"bytesPerSecond\" must be more than 0");
  }
  if (settings.contains("noContentLength")) {
    if (!settings["noContentLength"].is_boolean()) {
      return failure("\"noContentLength\" must be true or false");
    }
    rule.shape.no_content_length = settings["noContentLength"].get<bool>();
  }

  std::lock_guard lock(mutex_);
  // Counts members, not effects: {"path": "/x"} removes the rule, whereas {"path": "/x",
  // "delayMs": null} has two members and stores a rule that changes nothing.
  if (settings.size() == 1) {
    rules_.erase(*path);  // only the path: back to normal
  } else {
    rules_[*path] = std::move(rule);
  }
  return {};
}

// An object without "raw" becomes the game.json body as it stands, without a check of its members.
// An empty object is therefore served as {} and does not bring back the default manifest; reset()
// does that.
Result<> Control::set_manifest(const Json& settings) {
  if (!settings.is_object()) return failure("the manifest must be a JSON object");
  std::string body;
  if (settings.contains("raw")) {
    if (settings.size() != 1) return failure("\"raw\" stands alone");
    auto raw = string_member(settings, "raw");
    if (!raw) return failure(raw.error());
    body = *raw;
  } else {
    body = settings.dump();
  }
  std::lock_guard lock(mutex_);
  manifest_ = std::move(body);
  return {};
}

Result<> Control::set_archive(const Json& settings) {
  auto checked = only_members(settings, {"path"});
  if (!checked) return checked;
  if (!settings.contains("path")) return failure("\"path\" is missing");
  auto name = string_member(settings, "path");
  if (!name) return failure(name.error());
  auto path = existing_file(*name);
  if (!path) return failure(path.error());
  std::lock_guard lock(mutex_);
  archive_ = *path;
  return {};
}

Result<> Control::set_session(const Json& settings) {
  auto checked = only_members(settings, {"needsRefresh", "revokeAll"});
  if (!checked) return checked;
  // Both members are checked before either takes effect, so a bad "needsRefresh" can't leave the
  // sessions already revoked.
  for (const char* name : {"needsRefresh", "revokeAll"}) {
    if (settings.contains(name) && !settings[name].is_boolean()) {
      return failure(std::string("\"") + name + "\" must be true or false");
    }
  }
  if (settings.value("revokeAll", false)) store_.revoke_all();
  if (settings.contains("needsRefresh")) {
    std::lock_guard lock(mutex_);
    needs_refresh_ = settings["needsRefresh"].get<bool>();
  }
  return {};
}

Result<> Control::set_release(const Json& settings) {
  // Built before locking, as in reset(). Null or {} succeeds with an empty optional, which
  // withdraws the current release.
  auto release = make_release(settings);
  if (!release) return failure(release.error());
  std::lock_guard lock(mutex_);
  release_ = std::move(*release);
  return {};
}

Reply Control::handle(const httplib::Request& request) {
  constexpr std::string_view kPrefix = "/__control/";
  if (!request.path.starts_with(kPrefix)) return Reply::message(404, "no such control");
  const std::string_view action = std::string_view(request.path).substr(kPrefix.size());
  if (action == "counts") {
    if (request.method != "GET") return Reply::message(405, "use GET");
    std::lock_guard lock(mutex_);
    Json counts = Json::object();
    for (const auto& [path, n] : counts_) counts[path] = n;
    return Reply::json(200, counts);
  }

  // Each name here needs its own branch below, apart from "account", which the final else handles.
  // A name added to the set alone would end up in update_demo.
  static const std::set<std::string_view> kActions = {"reset",   "endpoint", "manifest", "archive",
                                                      "session", "release",  "account"};
  if (!kActions.contains(action)) return Reply::message(404, "no such control");
  if (request.method != "POST") return Reply::message(405, "use POST");
  // An empty body counts as {}, so "reset" needs no body and "release" without one clears the
  // release. Parsing with exceptions off yields a discarded value for bad JSON, which becomes a
  // 400.
  Json settings = Json::object();
  if (!request.body.empty()) {
    settings = Json::parse(request.body, nullptr, false);
    if (settings.is_discarded()) return Reply::message(400, "the body is not JSON");
  }

  Result<> done;
  if (action == "reset") {
    done = reset();
  } else if (action == "endpoint") {
    done = set_endpoint(settings);
  } else if (action == "manifest") {
    done = set_manifest(settings);
  } else if (action == "archive") {
    done = set_archive(settings);
  } else if (action == "session") {
    done = set_session(settings);
  } else if (action == "release") {
    done = set_release(settings);
  } else {
    done = store_.update_demo(settings);
  }
  if (!done) return Reply::message(400, done.error());
  return Reply::json(200, Json{{"ok", true}});
}

}  // namespace mk::devserver
