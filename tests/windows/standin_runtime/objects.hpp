// The runtime's COM objects, and what the browser behind them does on the page's behalf:
// each raise_* below calls the handlers the program registered, as the runtime would, and
// hands back what they left in the event's arguments. After Close() they throw
// SessionOver.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session.hpp"

namespace mk::standin {

// What came back for one request of the page's.
struct Served {
  std::string missing;  // why there is no answer at all; empty when there is one
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header_problem;
  std::string body;
  std::string body_problem;

  const std::string* header(std::string_view name) const;
};

// A request the page makes, seen by the program only when one of its filters covers it.
Served raise_resource_request(std::wstring_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
// A message the document at `source` posts; dropped while the program keeps messages off.
void raise_web_message(std::wstring_view source, std::string_view json);
// Whether the program cancelled the navigation.
BOOL raise_navigation_starting(std::wstring_view uri, BOOL by_user);
// Whether the program handled the new window (else the runtime would open it).
BOOL raise_new_window_requested(std::wstring_view uri, BOOL by_user);

// A navigation in a frame inside the page; whether the program cancelled it.
BOOL raise_frame_navigation_starting(std::wstring_view uri, BOOL by_user);

// What the program left in a download's arguments, and how many handlers it had.
struct DownloadOutcome {
  std::size_t handlers = 0;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
};
DownloadOutcome raise_download_starting(std::wstring_view path);
// The state the program gave a permission the document at `uri` asked for.
COREWEBVIEW2_PERMISSION_STATE raise_permission_requested(std::wstring_view uri,
                                                         COREWEBVIEW2_PERMISSION_KIND kind);
// A process of the browser's ended or hung; how many handlers heard of it.
std::size_t raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
// The renderer began to show the document of the latest navigation; how many handlers
// heard of it.
std::size_t raise_content_loading();

// What CreateWebViewEnvironmentWithOptionsInternal completes with.
Ref<ICoreWebView2Environment> make_environment();
// The stand-in objects not yet released, by interface ("2 ICoreWebView2, …"); empty when
// none are.
std::string held_objects();

}  // namespace mk::standin
