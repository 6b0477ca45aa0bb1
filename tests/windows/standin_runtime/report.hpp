// The report: one JSON line per check, appended to the file named by MK_STANDIN_REPORT:
//   {"check":"<name>","ok":true|false,"detail":"<text>"}
// A test reads it with grep, so the members keep that order.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace mk::standin {

class Report {
 public:
  void line(std::string_view check, bool ok, std::string_view detail);
  // For problems that can recur (a call on every resize, say): each one is said once.
  void once(std::string_view check, bool ok, std::string_view detail);
  // From here on the process is ending: other threads may be gone holding the lock.
  void set_exiting() { exiting_ = true; }

 private:
  void open();

  std::mutex mutex_;
  bool opened_ = false;
  std::atomic<bool> exiting_ = false;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::set<std::string> said_;
};

// Never destroyed: it is still written to while the process exits.
Report& report();

// A call from the program that the real runtime would refuse, or that the stand-in
// cannot answer: the failing HRESULT goes back and the reason into the report ("api").
HRESULT refuse(std::string_view method, HRESULT hr, std::string_view why);
HRESULT unsupported(std::string_view method);

}  // namespace mk::standin
