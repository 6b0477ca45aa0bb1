/*
 * Runs one HTTPS GET on a fresh libcurl easy handle and turns the outcome into a status or a
 * GetFailure. http_get checks the header values, looks up the proxy, sets the options and then
 * blocks in curl_easy_perform, which calls on_header, on_body and on_progress on the same thread.
 * The three share one Transfer on http_get's stack. A callback that wants to stop records the
 * reason there and returns a value libcurl takes as an abort, so after the transfer the recorded
 * reasons are read before libcurl's own result text.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <sstream>

#include "net/proxy.hpp"
#include "net/tls.hpp"

namespace mk::net {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  const GetRequest* request = nullptr;
  CURL* curl = nullptr;
  Clock::time_point started;
  Clock::time_point head_at;
  // Restarted by each block of the body; the per-read limit counts from here.
  Clock::time_point last_data;
  bool head_done = false;
  std::optional<std::string> refusal;
  bool timed_out = false;
  bool stalled = false;
  std::uint64_t received = 0;
  // The start of the current stall window, and below it the value of received at that moment.
  Clock::time_point window_start;
  std::uint64_t window_received = 0;
  long status = 0;
  std::optional<std::string> sink_error;
};

// libcurl hands over one header line per call, without a terminating NUL. Just the blank line that
// closes a header block matters here, because by then the status and the length can be asked of
// the handle.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;  // interim answer; the real one follows
  t.status = status;
  t.head_done = true;
  // The body's limits all start at this instant, so the time spent waiting for the headers does
  // not count against them.
  t.head_at = t.last_data = t.window_start = Clock::now();
  // libcurl reports -1 when the server announced no length; total then stays empty, which on_head
  // can tell apart from a length of 0.
  curl_off_t announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<std::uint64_t> total;
  if (announced >= 0) total = static_cast<std::uint64_t>(announced);
  if (t.request->on_head) {
    if (auto accepted = t.request->on_head(status, total); !accepted) {
      t.refusal = std::move(accepted.error());
      // Any count other than the length given makes libcurl end the transfer with a write error;
      // http_get finds the real reason in refusal.
      return 0;
    }
  }
  return length;
}

// Without an on_data the body is still read and counted, then dropped. The time is taken before
// on_data runs, so a slow on_data uses up the per-read limit.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_data = Clock::now();
  t.received += length;
  if (!t.request->on_data) return length;
  auto accepted = t.request->on_data(std::string_view(data, length));
  if (!accepted) {
    t.sink_error = std::move(accepted.error());
    return 0;
  }
  return length;
}

// libcurl calls this regularly even while no bytes move, which is what lets a silent connection
// time out. The limits are checked at those calls, so a request may overrun them slightly.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  const GetRequest& r = *t.request;
  if (!t.head_done) {
    t.timed_out = now - t.started > r.response_timeout;
  } else {
    auto since = r.body_timeout_per_read ? t.last_data : t.head_at;
    t.timed_out = now - since > r.body_timeout;
    // Windows follow one another and do not slide. With stall_bytes 1000, a count of 5000 at the
    // window's start and 5600 at its end is a gain of 600, so the transfer has stalled; a gain of
    // 1000 would pass. A stall_bytes of 0 turns the check off.
    if (r.stall_bytes > 0 && now - t.window_start >= r.stall_window) {
      t.stalled = t.received - t.window_received < r.stall_bytes;
      t.window_start = now;
      t.window_received = t.received;
    }
  }
  return t.timed_out || t.stalled ? 1 : 0;
}

// The bytes are read as unsigned so that those from 0x80 up do not compare as negative and get
// refused. A tab passes; carriage return, line feed and NUL do not.
bool header_safe(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// A failure before the server answered, when a proxy was in the way: whether the proxy
// refused the tunnel or could not be reached at all is what the player (or their network's
// administrator) needs to know, and which proxy it was.
std::string proxy_failure_text(CURL* c, CURLcode result, const std::string& address,
                               const std::string& text) {
  // Stays 0 when no answer to a CONNECT came back, so a status such as 407 proves that the proxy
  // was reached and said no.
  long connect_status = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  if (connect_status != 0 && (connect_status < 200 || connect_status > 299)) {
    return "the proxy " + address + " refused the connection (HTTP " +
           std::to_string(connect_status) + ")";
  }
  // With a proxy set, the connection libcurl opens is the one to the proxy, so a failed connect is
  // about the proxy and not the server.
  if (result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_COULDNT_CONNECT) {
    return "the proxy " + address + " could not be reached: " + text;
  }
  return text + " (through the proxy " + address + ")";
}

}  // namespace

std::expected<long, GetFailure> http_get(const GetRequest& request) {
  static std::once_flag global_init;
  // curl_global_init must be done before any handle is made and may not be safe to run from two
  // threads at once; call_once makes concurrent first requests wait for it.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  using Stage = GetFailure::Stage;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl)
    return std::unexpected(GetFailure{Stage::client, "failed to create the HTTP client", 0});

  // A token holding line breaks would otherwise smuggle headers into the request.
  if (!header_safe(request.token)) {
    return std::unexpected(
        GetFailure{Stage::no_response, "invalid character in the Authorization header value", 0});
  }
  if (!header_safe(request.accept)) {
    return std::unexpected(
        GetFailure{Stage::no_response, "invalid character in the Accept header value", 0});
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                      &curl_slist_free_all);
  auto add_header = [&](const std::string& line) {
    // On failure the append returns null and leaves the old list as it was, still owned by
    // headers.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      (void)headers.release();
      // The append returns the list's head, which for a list that already has entries is the
      // pointer headers held. Without the release before it, reset would free the very list it is
      // about to keep.
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  if ((!request.token.empty() && !add_header("Authorization: Bearer " + request.token)) ||
      (!request.accept.empty() && !add_header("Accept: " + request.accept))) {
    return std::unexpected(GetFailure{Stage::client, "out of memory", 0});
  }

  // Through the proxy the player's settings name for this address, or none: said to libcurl
  // every time, so that nothing of its own (the environment's variables) decides instead.
  auto named = proxy_for(request.url);
  // A proxy setting that cannot be read fails the request; it does not fall back to a direct
  // connection.
  if (!named) return std::unexpected(GetFailure{Stage::no_response, std::move(named.error()), 0});
  const std::optional<Proxy> proxy = std::move(*named);

  Transfer t;
  t.request = &request;
  t.curl = curl.get();
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // An address with another scheme fails in libcurl, so the token is not sent over plain HTTP.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this line on_progress would not run and none of the
  // time limits would hold.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // The OpenSSL version keeps a pointer to this string and reads it during the transfer, so it
  // must be the request's own string and not a temporary copy.
  if (!request.extra_ca_pem.empty()) trust_extra_ca(c, request.extra_ca_pem);
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (proxy) {
    // The request travels inside a tunnel (CONNECT) whatever the proxy's own scheme, so the
    // proxy sees the host and port and nothing of what is sent: the token goes only to the
    // server, and no header of ours is sent to the proxy.
    curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(c, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    // The proxy's answer to CONNECT is not the server's: on_head must see only the latter.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }

  // Taken after the proxy lookup, so a slow lookup does not eat into response_timeout.
  t.started = Clock::now();
  const CURLcode result = curl_easy_perform(c);
  // Looked at before the result, which for a refusal is just libcurl's general write error.
  if (t.refusal) {
    return std::unexpected(GetFailure{Stage::refused, std::move(*t.refusal), t.status});
  }
  if (result == CURLE_OK) return t.status;
  if (t.sink_error) {
    return std::unexpected(GetFailure{Stage::sink, std::move(*t.sink_error), t.status});
  }
  const Stage stage = t.head_done ? Stage::body : Stage::no_response;
  // Once the server's headers are in, the proxy has done its part, so failures in the body do not
  // mention it.
  auto through_proxy = [&](std::string text) {
    if (!proxy || t.head_done) return text;
    return proxy_failure_text(c, result, proxy->address, text);
  };
  if (t.timed_out) {
    return std::unexpected(GetFailure{stage, through_proxy("operation timed out"), t.status});
  }
  if (t.stalled) {
    // Fractional seconds, so a window of 1500 ms is reported as 1.5.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::duration<double>>(request.stall_window).count();
    std::ostringstream text;
    text << "the transfer stalled: fewer than " << request.stall_bytes << " bytes in " << seconds
         << " seconds";
    return std::unexpected(GetFailure{stage, text.str(), t.status});
  }
  std::string text = curl_easy_strerror(result);
  if (error_text[0] != '\0') text.append(": ").append(error_text);
  text = through_proxy(std::move(text));
  return std::unexpected(GetFailure{stage, std::move(text), t.status});
}

}  // namespace mk::net
