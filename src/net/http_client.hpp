#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mk::net {

// One authorised GET to the API server. A new client is made for every call:
// nothing (connection, answer) survives from one request to the next.
struct GetRequest {
  std::string url;
  std::string token;  // already trimmed; sent as "Authorization: Bearer <token>" unless empty
  std::string extra_ca_pem;
  // Bounds the wait for the status and headers.
  std::chrono::milliseconds response_timeout{30'000};
  // Bounds the body: the whole of it, or (per_read) every single wait for bytes.
  std::chrono::milliseconds body_timeout{30'000};
  bool body_timeout_per_read = false;
  // When set, a body must bring at least stall_bytes in every stall_window, or the
  // request ends as stalled: a server that trickles cannot hold it for ever.
  std::uint64_t stall_bytes = 0;
  std::chrono::milliseconds stall_window{0};
  std::size_t buffer_size = 65'536;

  // Called once with the final status and the announced length. A failure ends
  // the request there, body unread, with that text (GetFailure::Stage::refused).
  std::function<Result<>(long status, std::optional<std::uint64_t> length)> on_head;
  // Called with each block of the body; a failure ends the request with that text.
  std::function<Result<>(std::string_view block)> on_data;

  std::string accept{};  // the "Accept" header's value, unless empty
};

struct GetFailure {
  enum class Stage {
    client,       // the client could not be made
    no_response,  // no status arrived (name, connection, TLS, time-out)
    refused,      // on_head refused the answer
    body,         // the body could not be read to its end
    sink,         // on_data refused a block
  };
  Stage stage;
  std::string text;
  long status = 0;  // the final status, once one arrived
};

// Returns the final status once the body has been read.
[[nodiscard]] std::expected<long, GetFailure> http_get(const GetRequest& request);

}  // namespace mk::net
