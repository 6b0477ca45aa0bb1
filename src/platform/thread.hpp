#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace mk::platform {

// Runs `work` on a new thread with the given stack size and waits for it.
[[nodiscard]] Result<> run_on_thread(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace mk::platform
