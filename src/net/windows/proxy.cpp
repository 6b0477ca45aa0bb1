// Windows: the current user's Internet settings, which the web view follows too. In the
// order the system applies them: automatic detection of a configuration script (WPAD),
// then the script at the configured address, then the fixed proxy with its bypass list;
// a step that gives no answer (nothing detected, a script that cannot be fetched or run)
// hands over to the next, and without any the connection is direct.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <map>
#include <mutex>

#include "net/proxy.hpp"
#include "net/proxy_rules.hpp"
#include "platform/windows/wide.hpp"

namespace mk::net {
namespace {

using platform::windows::to_utf8;
using platform::windows::to_wide;
using Clock = std::chrono::steady_clock;

// Fetching and running a script can take seconds, and every request of a download asks
// again; a setting the player changes still takes effect within this time.
constexpr auto kScriptAnswerLifetime = std::chrono::minutes(2);
constexpr std::size_t kMaxCachedAnswers = 64;

// A string WinHTTP allocated for the caller, who frees it with GlobalFree.
class GlobalText {
 public:
  explicit GlobalText(wchar_t* text) : text_(text) {}
  ~GlobalText() {
    if (text_ != nullptr) ::GlobalFree(text_);
  }
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  std::string utf8() const { return text_ != nullptr ? to_utf8(text_) : std::string(); }

 private:
  wchar_t* text_;
};

struct UserSettings {
  bool auto_detect = false;
  std::string script_url;
  std::string proxy;
  std::string bypass;
};

// None when the user has no settings at all, which is a direct connection.
std::optional<UserSettings> user_settings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  const BOOL read = ::WinHttpGetIEProxyConfigForCurrentUser(&config);
  GlobalText script(config.lpszAutoConfigUrl);
  GlobalText proxy(config.lpszProxy);
  GlobalText bypass(config.lpszProxyBypass);
  if (!read) return std::nullopt;
  return UserSettings{config.fAutoDetect != FALSE, script.utf8(), proxy.utf8(), bypass.utf8()};
}

// One session for the whole process: WinHTTP keeps the detected script's address and the
// script itself with it. Never closed; it lives as long as the program.
HINTERNET script_session() {
  static const HINTERNET session = [] {
    HINTERNET opened = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0);
    // Bounds the script's download; a network without one must not hold a request long.
    if (opened != nullptr) ::WinHttpSetTimeouts(opened, 10'000, 10'000, 10'000, 10'000);
    return opened;
  }();
  return session;
}

// A script's answer: the proxy list and bypass list it gave, or an empty list for a direct
// connection.
struct ScriptAnswer {
  std::string proxy;
  std::string bypass;
};

// None when this way gives no answer (nothing detected, the script could not be fetched
// or run).
std::optional<ScriptAnswer> ask_script(const std::wstring& url, DWORD way,
                                       const std::wstring& script_url) {
  const HINTERNET session = script_session();
  if (session == nullptr) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = way;
  if (way == WINHTTP_AUTOPROXY_AUTO_DETECT) {
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.lpszAutoConfigUrl = script_url.c_str();
  }
  WINHTTP_PROXY_INFO info{};
  BOOL answered = ::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
  if (!answered && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    // A script behind the network's own sign-in: asked again with the player's Windows
    // credentials, which are offered only when the server asks for them.
    if (info.lpszProxy != nullptr) ::GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass != nullptr) ::GlobalFree(info.lpszProxyBypass);
    info = {};
    options.fAutoLogonIfChallenged = TRUE;
    answered = ::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
  }
  GlobalText proxy(info.lpszProxy);
  GlobalText bypass(info.lpszProxyBypass);
  if (!answered) return std::nullopt;
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return ScriptAnswer{};
  return ScriptAnswer{proxy.utf8(), bypass.utf8()};
}

struct CachedAnswer {
  Clock::time_point expires;
  std::optional<ScriptAnswer> answer;  // none: the scripts gave no answer
};

std::mutex cache_mutex;
std::map<std::string, CachedAnswer> cache;

// What the script (detected, else configured) says for the target's scheme, host and port.
// A script sees only those, never the path: that is all a proxy is chosen by, and an address
// may carry what is nobody else's business. Kept per host for a short time.
std::optional<ScriptAnswer> script_answer(const UserSettings& settings, const Target& target) {
  const std::string origin =
      target.scheme + "://" +
      (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) + ":" +
      std::to_string(target.port);
  const std::string key =
      (settings.auto_detect ? "detect\n" : "\n") + settings.script_url + "\n" + origin;
  {
    std::lock_guard lock(cache_mutex);
    if (auto found = cache.find(key);
        found != cache.end() && found->second.expires > Clock::now()) {
      return found->second.answer;
    }
  }
  // Asked outside the lock: other requests need not wait for this one's script.
  const std::wstring url = to_wide(origin + "/");
  std::optional<ScriptAnswer> answer;
  if (settings.auto_detect) answer = ask_script(url, WINHTTP_AUTOPROXY_AUTO_DETECT, {});
  if (!answer && !settings.script_url.empty()) {
    answer = ask_script(url, WINHTTP_AUTOPROXY_CONFIG_URL, to_wide(settings.script_url));
  }
  std::lock_guard lock(cache_mutex);
  const auto now = Clock::now();
  std::erase_if(cache, [&](const auto& entry) { return entry.second.expires <= now; });
  if (cache.size() >= kMaxCachedAnswers) cache.clear();
  cache[key] = CachedAnswer{now + kScriptAnswerLifetime, answer};
  return answer;
}

}  // namespace

Result<std::optional<Proxy>> proxy_for(std::string_view url) {
  const auto target = parse_target(url);
  if (!target) return std::nullopt;  // libcurl tells what is wrong with the address
  const auto settings = user_settings();
  if (!settings) return std::nullopt;
  if (settings->auto_detect || !settings->script_url.empty()) {
    // The bypass list belongs to the fixed proxy; only its "<-loopback>" reaches this far.
    if (windows_implicit_bypass(settings->bypass, *target)) return std::nullopt;
    if (const auto answer = script_answer(*settings, *target)) {
      if (answer->proxy.empty() ||
          (!answer->bypass.empty() && windows_bypass_matches(answer->bypass, *target))) {
        return std::nullopt;
      }
      return proxy_from_windows_list(answer->proxy, *target);
    }
  }
  if (settings->proxy.empty() || windows_bypass_matches(settings->bypass, *target)) {
    return std::nullopt;
  }
  return proxy_from_windows_list(settings->proxy, *target);
}

}  // namespace mk::net
