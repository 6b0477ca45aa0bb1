#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <httplib.h>

#include "base/result.hpp"
#include "reply.hpp"

namespace mk::devserver {

// Body bytes that actually left for one request, for the log line.
struct SentCount {
  std::atomic<std::uint64_t> bytes{0};
};

// Puts the reply into the response: status, headers, and the body as plain
// content or, when it comes from a file or a shape applies, as a streamed
// provider. Fails when a file body cannot be opened.
Result<> write_reply(const Reply& reply, const Shape& shape, const Stopper& stopper,
                     std::shared_ptr<SentCount> sent, httplib::Response& response);

}  // namespace mk::devserver
