#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/access_policy.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/event_facility.hpp"
#include "shell/facilities.hpp"
#include "shell/reply.hpp"

namespace mk::shell {

// Who made a call: the label of the caller's window and the origin of the
// document it came from (empty when the document is not the page).
struct Caller {
  std::string_view window;
  std::string_view origin;
};

// The page's call protocol, with no window toolkit in it. A backend hands every
// message to `handle` and carries the replies and events back to the page;
// everything between (decoding, the admit check, routing to a command or a
// facility, turning an escaped exception into a failure) happens here.
class Host {
 public:
  Host(const ShellConfig& config, std::string page_origin, std::span<const CommandEntry> commands,
       EventFacility& events, WindowBackend& window, Dispatcher::Pools pools = {},
       RestartTarget restart = {});
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // One call as the page sent it: {"cmd":NAME,"args":{…}} or {"cmd":NAME,"bytes":[…]}.
  // Exactly one answer goes to `reply`, now or later, from any thread.
  void handle(std::string_view message, const Caller& caller, const ReplySlot& reply);
  // The same call as a transport that carries JSON already read it, not written out and
  // read again.
  void handle_read(Json call, const Caller& caller, const ReplySlot& reply);

  // Takes over the facility area AREA ("plugin:AREA|…").
  void add_facility(std::string area, FacilityHandler handler);

  // For a facility whose work is long: runs `work` on a blocking-work thread and
  // answers with its outcome; an abnormal end reads "<prefix>the worker panicked…".
  void run_in_background(const ReplySlot& reply, std::string_view prefix,
                         std::function<Outcome()> work);

  const AccessPolicy& policy() const { return policy_; }

 private:
  // Answers the call that `read` gives, under the one guard and the failure log.
  void answer(const std::function<Json()>& read, const Caller& caller, const ReplySlot& reply);
  // Sets `name` to the call's name as soon as it is read.
  void route(const Json& call, const Caller& caller, const ReplySlot& reply, std::string& name);

  AccessPolicy policy_;
  Dispatcher dispatcher_;
  Facilities facilities_;
};

// The answer to a message that is not a call.
inline constexpr std::string_view kMalformedCall = "malformed call";

}  // namespace mk::shell
