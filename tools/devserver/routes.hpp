#pragma once

#include <optional>

#include <httplib.h>

#include "control.hpp"
#include "reply.hpp"
#include "store.hpp"

namespace mk::devserver {

inline constexpr const char* kSessionCookie = "mk_session";

// The API the launcher and its page use. Nothing for a path this server does not serve.
std::optional<Reply> route(const httplib::Request& request, Store& store, const Control& control);

}  // namespace mk::devserver
