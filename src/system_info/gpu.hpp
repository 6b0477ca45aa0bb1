#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/system_facts.hpp"

namespace mk::system_info {

inline constexpr std::string_view kNoAdapter = "Unavailable";

// Display drivers that are not a real adapter (matched case-sensitively inside the name).
inline constexpr std::array<std::string_view, 4> kDisplayDriverNames{
    "Microsoft Basic Display", "Microsoft Remote Display", "VirtualBox", "VMware"};

// The adapter to show: the real adapter with the most memory (the first on a
// tie), else the first display driver's name; none when no row has a name.
std::optional<std::string> choose_adapter_name(std::span<const platform::VideoController> rows);

using AdapterQuery = std::function<Result<std::vector<platform::VideoController>>()>;

// Runs the query on a worker thread of its own and waits for it; names the
// adapter, or answers kNoAdapter. Failures are reported on standard error only.
std::string gpu_label(const AdapterQuery& query);

// The same over the platform's adapter list.
std::string gpu_label();

}  // namespace mk::system_info
