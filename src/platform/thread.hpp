#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace mk::platform {

// Runs `work` on a new thread with the given stack size and waits for it.
[[nodiscard]] std::expected<void, std::string> run_on_thread(std::size_t stack_bytes,
                                                             const std::function<void()>& work);

}  // namespace mk::platform
