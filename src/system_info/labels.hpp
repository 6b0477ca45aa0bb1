#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mk::system_info {

// The system card has room for this many characters (Unicode scalar values).
inline constexpr std::size_t kLabelLength = 48;

// Bytes from the system as text: each ill-formed sequence (its maximal part)
// becomes U+FFFD, so that the labels can be cut by character and sent as JSON.
std::string to_text(std::string_view bytes);

// The readable processor name for a brand string (none when no processor was
// listed). Never empty: a brand that cleans away to nothing reads "Unknown".
std::string cpu_label(std::optional<std::string_view> brand);

// Drops the clock speed ("@ ..."), the marks "(R)", "(TM)" and the word "CPU",
// and collapses white space.
std::string clean_cpu_name(std::string_view text);

// The short name of an Intel processor from its cleaned brand, or none when no
// rule recognises it.
std::optional<std::string> intel_cpu_label(std::string_view cleaned);

// Trimmed, and cut to kLabelLength characters with a trailing ellipsis.
std::string shorten_label(std::string_view text);

}  // namespace mk::system_info
