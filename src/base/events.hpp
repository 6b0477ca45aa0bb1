#pragma once

#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace mk {

// Where the domains send their named events (progress, phases). The shell's
// event facility is the one the program uses; tests and tools record or print.
// Safe to use from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // Broadcasts {"event":name,"payload":payload}; fails with the text of an
  // invalid name, an unencodable payload or an undeliverable event.
  [[nodiscard]] virtual Result<> send(std::string_view name, const Json& payload) = 0;
};

}  // namespace mk
