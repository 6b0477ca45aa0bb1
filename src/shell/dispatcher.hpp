#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/events.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/worker_pool.hpp"
#include "shell/arguments.hpp"
#include "shell/reply.hpp"

namespace mk::shell {

// Arguments as the page sent them: a JSON value, or raw bytes.
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<Json, Bytes>;

// One command of the table. Entries are made with shell::command (shell/command.hpp),
// which takes the argument types from the handler's own signature.
struct CommandEntry {
  enum class Execution { synchronous, background };
  // The body reaches the running program only through what it is given here:
  // the event sink and its checked arguments, never the page's raw payload.
  using Body = std::function<Outcome(EventSink& events, const Arguments& args)>;

  std::string_view name;
  std::vector<ArgumentSpec> arguments;  // page arguments, each required
  Execution execution = Execution::synchronous;
  // For background commands: what a failure reads when the blocking work ends abnormally.
  std::string_view abnormal_prefix;
  Body body;
  // The answer of the result type's default value: what the page's contract is held
  // against (member names and types).
  Json result_sample;
};

// "Command NAME not found": the answer to a call that no entry takes.
std::string not_found_text(std::string_view name);

// Binds the page arguments of an entry: one value per declared key, of its type.
[[nodiscard]] Result<Arguments> bind_arguments(const CommandEntry& entry, const Payload& payload);

class Dispatcher {
 public:
  struct Pools {
    std::size_t async_workers = 2;
    std::size_t blocking_threads = 64;
  };

  Dispatcher(std::span<const CommandEntry> table, EventSink& events, Pools pools);
  Dispatcher(std::span<const CommandEntry> table, EventSink& events)
      : Dispatcher(table, events, Pools{}) {}
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Takes the call (true: exactly one answer goes to `reply`, now or later) or
  // declines it (false: `reply` is untouched, the caller answers not-found).
  [[nodiscard]] bool dispatch(std::string_view name, const Payload& args, const ReplySlot& reply);

  // Runs `work` on a blocking-work thread and answers with its outcome; an abnormal
  // end reads "<prefix>the worker panicked…" or "<prefix>the worker was cancelled".
  void run_blocking(const ReplySlot& reply, std::string_view prefix, std::function<Outcome()> work);

 private:
  void run_background(const CommandEntry& entry, const Payload& args, const ReplySlot& reply);

  std::span<const CommandEntry> table_;
  EventSink& events_;
  // Blocking work outlives the tasks that wait for it; destroyed in reverse order.
  WorkerPool blocking_;
  WorkerPool async_;
};

}  // namespace mk::shell
