#include "shell/reply.hpp"

#include <exception>

namespace mk::shell {
namespace {

std::string encode_failure(std::string_view text) {
  // Failure texts may carry an operating system's message in an unknown encoding.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

ReplySlot::ReplySlot(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void ReplySlot::fail(std::string_view text) const {
  answer(false, encode_failure(text));
}

void ReplySlot::settle(const Outcome& outcome) const {
  if (!outcome) {
    fail(outcome.error());
    return;
  }
  auto encoded = encode_success(*outcome);
  if (encoded) {
    succeed(std::move(*encoded));
  } else {
    fail(encoded.error());
  }
}

ReplySlot ReplySlot::watching_failures(std::function<void(const std::string&)> watch) const {
  return ReplySlot([inner = *this, watch = std::move(watch)](bool ok, std::string json) {
    // What reaches a sink was written by this module's own encoder: it reads back.
    if (!ok) watch(Json::parse(json).get<std::string>());
    inner.answer(ok, std::move(json));
  });
}

void ReplySlot::answer(bool ok, std::string json) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(ok, std::move(json));
}

Result<std::string> encode_success(const Json& value) {
  try {
    return dump_json(value);
  } catch (const Json::exception& e) {
    return failure(e.what());
  }
}

Json reply_envelope(bool ok, std::string_view encoded) {
  // What a slot hands on was written by this module's own encoder: it reads back.
  return Json{{"ok", ok}, {ok ? "value" : "error", Json::parse(encoded)}};
}

void answer_guarded(const ReplySlot& reply, std::string_view failure,
                    const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    reply.fail(std::string(failure) + ": " + e.what());
  } catch (...) {
    reply.fail(failure);
  }
}

}  // namespace mk::shell
