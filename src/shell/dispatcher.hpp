#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/json.hpp"
#include "shell/worker_pool.hpp"

namespace mk {
struct AppSettings;  // the application's build-time settings (src/lib)
}

namespace mk::shell {

class EventFacility;

// What a command body can reach of the running application. Supplied by the
// dispatcher for every call; never read from the page's arguments.
struct AppHandle {
  EventFacility* events = nullptr;
  const AppSettings* settings = nullptr;
};

// A command body's result: a JSON value, or the English text of its failure.
using Outcome = std::expected<Json, std::string>;

// Arguments as the page sent them: a JSON value, or raw bytes.
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<Json, Bytes>;

// The one answer of a call. Copies share the slot: whichever copy answers
// first wins, later answers are dropped.
class ReplySlot {
 public:
  // ok: whether the call succeeded; json: the encoded value or failure text.
  using Sink = std::function<void(bool ok, std::string json)>;
  explicit ReplySlot(Sink sink);

  void succeed(std::string json) const { answer(true, std::move(json)); }
  void fail(std::string_view text) const;
  bool answered() const { return state_->answered.load(); }

 private:
  void answer(bool ok, std::string json) const;
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

struct CommandEntry {
  enum class Execution { synchronous, background };
  using Body = std::function<Outcome(const AppHandle&, std::vector<std::string> args)>;

  std::string_view name;
  std::vector<std::string_view> keys;  // page arguments, in binding order
  Execution execution = Execution::synchronous;
  // For background commands: what a failure reads when the blocking work ends abnormally.
  std::string_view abnormal_prefix;
  Body body;
};

// "Command NAME not found": the answer to a call that no entry takes.
std::string not_found_text(std::string_view name);

// Binds the page arguments of an entry in table order: one owned string per key.
std::expected<std::vector<std::string>, std::string> bind_arguments(const CommandEntry& entry,
                                                                    const Payload& payload);

// A success value as JSON text, or the encoder's description when it cannot be written.
std::expected<std::string, std::string> encode_success(const Json& value);

class Dispatcher {
 public:
  struct Pools {
    std::size_t async_workers = 2;
    std::size_t blocking_threads = 64;
  };

  Dispatcher(std::span<const CommandEntry> table, AppHandle app, Pools pools);
  Dispatcher(std::span<const CommandEntry> table, AppHandle app)
      : Dispatcher(table, app, Pools{}) {}
  ~Dispatcher();

  // Takes the call (true: exactly one answer goes to `reply`, now or later) or
  // declines it (false: `reply` is untouched, the caller answers not-found).
  bool dispatch(std::string_view name, const Payload& args, const ReplySlot& reply);

 private:
  void run_background(const CommandEntry& entry, const Payload& args, const ReplySlot& reply);

  std::span<const CommandEntry> table_;
  AppHandle app_;
  // Blocking work outlives the tasks that wait for it; destroyed in reverse order.
  WorkerPool blocking_;
  WorkerPool async_;
};

}  // namespace mk::shell
