#pragma once

#include <windows.h>
// windows.h first: the WMI header needs its types.
#include <wbemidl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace mk::platform::windows {

// An unsigned integer property of a WMI object, as IWbemClassObject::Get gives
// it: the value and its CIM type. Null is none. WMI hands unsigned 16- and
// 32-bit properties over in a signed VT_I4 (AdapterRAM of 4 GiB - 1 MiB comes
// as -1048576) and 64-bit ones as decimal text; the CIM type says how to read
// them back. A value of another kind, or a negative signed one, is a failure.
[[nodiscard]] Result<std::optional<std::uint64_t>> unsigned_property(const VARIANT& value,
                                                                     CIMTYPE type);

}  // namespace mk::platform::windows
