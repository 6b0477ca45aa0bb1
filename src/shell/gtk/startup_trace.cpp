/*
 * Appends timed start-up milestones to one file, from both the native side and the web page. The
 * first call into the trace reads the environment, opens the file and fixes the time origin; after
 * that the shared state does not change, and a null file means tracing is off. Native marks are
 * written as they happen, while the page's marks are fetched by script after a finished load and
 * shifted onto the same origin, so lines in the file are not in time order.
 */
#include "shell/gtk/startup_trace.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.hpp"

namespace mk::shell {
namespace {

using Clock = std::chrono::steady_clock;

struct Trace {
  std::FILE* file = nullptr;
  Clock::time_point epoch;
  // The same moment on the wall clock, in ms: the page's timings count from a wall-clock origin.
  double epoch_wall_ms = 0;
};

// Built once, on first use, and never deleted. An unset or empty path, or a failed fopen, leaves
// the file null. Without a given epoch, the moment of this first call is time zero.
Trace& trace() {
  static Trace* t = [] {
    auto* made = new Trace;
    const char* path = std::getenv("MK_TRACE_STARTUP");
    if (path == nullptr || *path == '\0') return made;
    made->file = std::fopen(path, "a");
    const auto now = Clock::now();
    made->epoch = now;
    if (const char* epoch = std::getenv("MK_TRACE_EPOCH_US"); epoch != nullptr && *epoch != '\0') {
      made->epoch = Clock::time_point(std::chrono::microseconds(std::strtoll(epoch, nullptr, 10)));
    }
    // Works back to the epoch's wall-clock time: if the epoch was 250 ms ago and the wall clock
    // reads 1000000 ms, epoch_wall_ms is 999750. A page origin of 999900 then gives a shift of
    // 150, and its mark at 40 is written as 190.0.
    const double since_epoch_ms =
        std::chrono::duration<double, std::milli>(now - made->epoch).count();
    made->epoch_wall_ms = static_cast<double>(g_get_real_time()) / 1000.0 - since_epoch_ms;
    return made;
  }();
  return *t;
}

// Needs an open file, so callers must have passed startup_trace_on or run from a callback that was
// set up behind it. The flush keeps lines already written if the process dies early.
void write_line(double ms, std::string_view what) {
  std::FILE* file = trace().file;
  std::fprintf(file, "%.1f %.*s\n", ms, static_cast<int>(what.size()), what.data());
  std::fflush(file);
}

// Evaluates to one JSON string whose marks are [ms, label] pairs counted from origin. A NaN time
// becomes null in JSON.
constexpr const char* kTimingsScript = R"JS(
(() => {
  const round = (v) => Math.round(v * 10) / 10;
  const out = [];
  const nav = performance.getEntriesByType('navigation')[0];
  if (nav) {
    for (const key of ['fetchStart', 'responseStart', 'responseEnd', 'domInteractive',
                       'domContentLoadedEventStart', 'domContentLoadedEventEnd', 'loadEventStart']) {
      out.push([round(nav[key]), 'page ' + key]);
    }
  }
  for (const e of performance.getEntriesByType('resource')) {
    out.push([round(e.startTime), 'page fetch ' + e.name]);
    out.push([round(e.responseEnd), 'page fetched ' + e.name + ' (' + round(e.duration) + ' ms)']);
  }
  for (const e of performance.getEntriesByType('paint')) out.push([round(e.startTime), 'page ' + e.name]);
  for (const e of performance.getEntriesByType('mark')) out.push([round(e.startTime), 'page mark ' + e.name]);
  return JSON.stringify({ origin: performance.timeOrigin, marks: out });
})()
)JS";

void write_page_timings(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  // A failed evaluation yields null, and the page's timings are then left out.
  if (value == nullptr) return;
  gchar* text = jsc_value_to_string(value);
  g_object_unref(value);
  // With exceptions off, bad text gives a discarded value, which the is_object check below turns
  // away.
  const Json timings = Json::parse(text, nullptr, false);
  g_free(text);
  if (!timings.is_object() || !timings["origin"].is_number()) return;
  // The page counts from its own origin on the wall clock; move its marks onto ours.
  const double shift = timings["origin"].get<double>() - trace().epoch_wall_ms;
  for (const Json& mark : timings["marks"]) {
    if (!mark[0].is_number()) continue;  // an entry the engine left unset
    write_line(shift + mark[0].get<double>(), mark[1].get<std::string>());
  }
}

const char* load_event_name(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      return "load started";
    case WEBKIT_LOAD_REDIRECTED:
      return "load redirected";
    case WEBKIT_LOAD_COMMITTED:
      return "load committed";
    case WEBKIT_LOAD_FINISHED:
      return "load finished";
  }
  return "load event";
}

// A while after the load: the first paint may come after it, and so may the first fetches.
void schedule_page_timings(WebKitWebView* view) {
  constexpr guint kSettleMs = 1500;
  g_timeout_add(
      kSettleMs,
      [](gpointer data) -> gboolean {
        auto* web_view = static_cast<WebKitWebView*>(data);
        webkit_web_view_evaluate_javascript(web_view, kTimingsScript, -1, nullptr, nullptr, nullptr,
                                            write_page_timings, nullptr);
        // Releases the reference taken when the timer was set, which keeps the view alive until it
        // fires.
        g_object_unref(web_view);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view));
}

}  // namespace

bool startup_trace_on() {
  return trace().file != nullptr;
}

void trace_startup(std::string_view what, std::string_view detail) {
  if (!startup_trace_on()) return;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - trace().epoch).count();
  if (detail.empty()) {
    write_line(ms, what);
  } else {
    write_line(ms, std::string(what) + ' ' + std::string(detail));
  }
}

void trace_page_load(WebKitWebView* view) {
  if (!startup_trace_on()) return;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
                     trace_startup(load_event_name(event));
                     // Each finished load schedules its own collection, reloads included.
                     if (event == WEBKIT_LOAD_FINISHED) schedule_page_timings(web_view);
                   }),
                   nullptr);
}

}  // namespace mk::shell
