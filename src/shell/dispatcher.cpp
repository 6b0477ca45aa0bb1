/*
 * Finds a command by name in the table, binds the page's arguments to it and sends the outcome of
 * its body to the reply slot. A synchronous command is bound and run on the calling thread. A
 * background one is bound on an async worker, which then hands the body to the blocking pool.
 * Queued work keeps references to the dispatcher and to table entries, so the storage behind the
 * table must outlive both pools.
 */
#include "shell/dispatcher.hpp"

namespace mk::shell {
std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Stops at the first argument that fails, so the error names one key. Values keep the order of
// entry.arguments, because the body reads them by index.
Result<Arguments> bind_arguments(const CommandEntry& entry, const Payload& payload) {
  std::vector<Json> bound;
  bound.reserve(entry.arguments.size());
  for (const ArgumentSpec& spec : entry.arguments) {
    const std::string_view key = spec.key;
    // Tested inside the loop: a command that declares no arguments accepts a bytes payload too.
    if (std::holds_alternative<Bytes>(payload)) {
      return failure(invalid_args_text(key, entry.name,
                                       "command " + std::string(entry.name) +
                                           " expected a value for key " + std::string(key) +
                                           " but the IPC call used a bytes payload"));
    }
    const Json& args = std::get<Json>(payload);
    // JSON that is no object, such as null or an array, takes the end iterator and so reads as a
    // missing key.
    auto found = args.is_object() ? args.find(key) : args.end();
    if (found == args.end()) {
      return failure(invalid_args_text(
          key, entry.name,
          "command " + std::string(entry.name) + " missing required key " + std::string(key)));
    }
    if (!has_type(*found, spec.type)) {
      return failure(
          invalid_args_text(key, entry.name, json_type_mismatch(*found, expected_text(spec.type))));
    }
    bound.push_back(*found);
  }
  return Arguments(std::move(bound));
}

Dispatcher::Dispatcher(std::span<const CommandEntry> table, EventSink& events, Pools pools)
    : table_(table),
      events_(events),
      blocking_(pools.blocking_threads),
      async_(pools.async_workers) {}

// async_ is destroyed before blocking_, so a task still binding arguments has a pool to submit to.
Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(std::string_view name, const Payload& args, const ReplySlot& reply) {
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& candidate : table_) {
    if (candidate.name == name) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return false;

  if (entry->execution == CommandEntry::Execution::background) {
    run_background(*entry, args, reply);
    return true;
  }
  auto bound = bind_arguments(*entry, args);
  if (!bound) {
    reply.fail(bound.error());
    return true;
  }
  answer_guarded(reply, "command " + std::string(name) + " failed",
                 [&] { reply.settle(entry->body(events_, *bound)); });
  return true;
}

void Dispatcher::run_blocking(const ReplySlot& reply, std::string_view prefix,
                              std::function<Outcome()> work) {
  // Both texts are built as owned strings now, since the prefix is only a view and the task may
  // run after this call returns. The prefix brings its own separator: "install: " gives "install:
  // the worker was cancelled".
  std::string cancelled = std::string(prefix) + "the worker was cancelled";
  blocking_.submit({
      .run =
          [reply, work = std::move(work), panicked = std::string(prefix) + "the worker panicked"] {
            answer_guarded(reply, panicked, [&] { reply.settle(work()); });
          },
      .cancel = [reply, cancelled = std::move(cancelled)] { reply.fail(cancelled); },
  });
}

void Dispatcher::run_background(const CommandEntry& entry, const Payload& args,
                                const ReplySlot& reply) {
  // The payload is copied into the task because the caller's may be gone once dispatch has
  // returned true.
  async_.submit({
      .run =
          [this, &entry, args = Payload(args), reply] {
            auto bound = bind_arguments(entry, args);
            if (!bound) {
              reply.fail(bound.error());
              return;
            }
            // Two pools on purpose: a download or an extraction holds its thread for
            // minutes, so it runs on the large blocking pool, and the two async workers
            // only bind arguments and hand work on. A long install thus never keeps the
            // next call from being taken and answered.
            run_blocking(reply, entry.abnormal_prefix, [this, &entry, bound = std::move(*bound)] {
              return entry.body(events_, bound);
            });
          },
      .cancel =
          [reply, prefix = std::string(entry.abnormal_prefix)] {
            // Answers for a call cancelled while it waits for an async worker; once handed on, the
            // blocking task has its own cancel.
            reply.fail(prefix + "the worker was cancelled");
          },
  });
}

}  // namespace mk::shell
