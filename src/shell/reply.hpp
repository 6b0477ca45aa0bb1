#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace mk::shell {

// A command's or a facility's result: a JSON value, or the English text of its failure.
using Outcome = Result<Json>;

// The one answer of a call. Copies share the slot: whichever copy answers
// first wins, later answers are dropped.
class ReplySlot {
 public:
  // ok: whether the call succeeded; json: the encoded value or failure text.
  using Sink = std::function<void(bool ok, std::string json)>;
  explicit ReplySlot(Sink sink);

  void succeed(std::string json) const { answer(true, std::move(json)); }
  void fail(std::string_view text) const;
  // The value encoded, or the failure text; a value that cannot be encoded fails.
  void settle(const Outcome& outcome) const;
  bool answered() const { return state_->answered.load(); }
  // A slot that answers this one, exactly as given, after handing `watch` the text of a
  // failure.
  ReplySlot watching_failures(std::function<void(const std::string& text)> watch) const;

 private:
  void answer(bool ok, std::string json) const;
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

// A success value as JSON text, or the encoder's description when it cannot be written.
[[nodiscard]] Result<std::string> encode_success(const Json& value);

// The page's view of an answer: {"ok":true,"value":VALUE} or {"ok":false,"error":TEXT},
// from what a ReplySlot's sink was given (the encoded value, or the encoded text).
Json reply_envelope(bool ok, std::string_view encoded);

// Runs `work`, which answers `reply` itself. An exception that escapes it is
// answered as "<failure>: <what>" ("<failure>" alone when it carries no text):
// the one place where an exception becomes an answer to the page.
void answer_guarded(const ReplySlot& reply, std::string_view failure,
                    const std::function<void()>& work) noexcept;

}  // namespace mk::shell
