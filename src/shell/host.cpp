#include "shell/host.hpp"

#include <memory>
#include <utility>

#include "base/log.hpp"

namespace mk::shell {
namespace {

// The payload of a command call: raw bytes when the page sent a byte array,
// else the arguments object (empty when none came).
Result<Payload> decode_payload(const Json& message) {
  auto bytes = message.find("bytes");
  if (bytes != message.end() && bytes->is_array()) {
    Bytes out;
    out.reserve(bytes->size());
    for (const Json& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return failure(std::string(kMalformedCall) + ": a byte payload holds integers 0 to 255");
      }
      out.push_back(b.get<std::uint8_t>());
    }
    return Payload(std::move(out));
  }
  auto args = message.find("args");
  return Payload(args != message.end() ? *args : Json::object());
}

}  // namespace

Host::Host(const ShellConfig& config, std::string page_origin,
           std::span<const CommandEntry> commands, EventFacility& events, WindowBackend& window,
           Dispatcher::Pools pools, RestartTarget restart)
    : policy_(config.capability, std::move(page_origin)),
      dispatcher_(commands, events, pools),
      facilities_(config, policy_, events, window, std::move(restart)) {}

void Host::handle(std::string_view message, const Caller& caller, const ReplySlot& reply) {
  answer([message] { return Json::parse(message, nullptr, /*allow_exceptions=*/false); }, caller,
         reply);
}

void Host::handle_read(Json call, const Caller& caller, const ReplySlot& reply) {
  answer([&call] { return std::move(call); }, caller, reply);
}

void Host::answer(const std::function<Json()>& read, const Caller& caller, const ReplySlot& reply) {
  // Every failure the page is answered goes to the player's log here, once, under the
  // call's name: never its arguments, which carry the session token. The name is known
  // once route has read the message, before anything can answer.
  auto name = std::make_shared<std::string>();
  const ReplySlot logged = reply.watching_failures([name](const std::string& text) {
    logging::error("call", (name->empty() ? std::string("(no command)") : *name) + ": " + text);
  });
  // Whatever escapes decoding, routing or a synchronous body ends here as the
  // call's failure; background work answers through the same guard on its thread.
  answer_guarded(logged, "the call failed", [&] { route(read(), caller, logged, *name); });
}

void Host::route(const Json& call, const Caller& caller, const ReplySlot& reply,
                 std::string& name) {
  auto cmd = call.is_object() ? call.find("cmd") : call.end();
  if (!call.is_object() || cmd == call.end() || !cmd->is_string()) {
    reply.fail(kMalformedCall);
    return;
  }
  name = cmd->get<std::string>();
  if (name.starts_with("plugin:")) {
    auto args = call.find("args");
    facilities_.call(name, args != call.end() ? *args : Json::object(), caller.window,
                     caller.origin, reply);
    return;
  }
  if (auto admitted = policy_.admit_command(name, caller.window, caller.origin); !admitted) {
    reply.fail(admitted.error());
    return;
  }
  auto payload = decode_payload(call);
  if (!payload) {
    reply.fail(payload.error());
    return;
  }
  if (!dispatcher_.dispatch(name, *payload, reply)) reply.fail(not_found_text(name));
}

void Host::add_facility(std::string area, FacilityHandler handler) {
  facilities_.add(std::move(area), std::move(handler));
}

void Host::run_in_background(const ReplySlot& reply, std::string_view prefix,
                             std::function<Outcome()> work) {
  dispatcher_.run_blocking(reply, prefix, std::move(work));
}

}  // namespace mk::shell
