// Start-up milestones for the start-up benchmark's breakdown. Off unless
// MK_TRACE_STARTUP names a file; then each milestone appends one line
// "<ms> <what>" to it, in ms since MK_TRACE_EPOCH_US (a steady-clock time in
// microseconds, set by whoever started the process) or since the first mark.
#pragma once

#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace mk::shell {

[[nodiscard]] bool startup_trace_on();
// `detail` is appended after a space; nothing is put together while the trace is off.
void trace_startup(std::string_view what, std::string_view detail = {});
// Traces the view's load events and, a while after its load has finished, the
// page's own timings (navigation, each resource, the paint entries) on the same
// time line. Connects nothing while the trace is off.
void trace_page_load(WebKitWebView* view);

}  // namespace mk::shell
