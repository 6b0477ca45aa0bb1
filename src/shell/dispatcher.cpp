#include "shell/dispatcher.hpp"

#include <exception>

namespace mk::shell {
namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string encode_failure(std::string_view text) {
  // Failure texts may carry an operating system's message in an unknown encoding.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void answer(const ReplySlot& reply, const Outcome& outcome) {
  if (!outcome) {
    reply.fail(outcome.error());
    return;
  }
  auto encoded = encode_success(*outcome);
  if (encoded) {
    reply.succeed(std::move(*encoded));
  } else {
    reply.fail(encoded.error());
  }
}

}  // namespace

ReplySlot::ReplySlot(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void ReplySlot::fail(std::string_view text) const {
  answer(false, encode_failure(text));
}

void ReplySlot::answer(bool ok, std::string json) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(ok, std::move(json));
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::expected<std::vector<std::string>, std::string> bind_arguments(const CommandEntry& entry,
                                                                    const Payload& payload) {
  std::vector<std::string> bound;
  bound.reserve(entry.keys.size());
  for (std::string_view key : entry.keys) {
    if (std::holds_alternative<Bytes>(payload)) {
      return std::unexpected(invalid_args(key, entry.name,
                                          "command " + std::string(entry.name) +
                                              " expected a value for key " + std::string(key) +
                                              " but the IPC call used a bytes payload"));
    }
    const Json& args = std::get<Json>(payload);
    auto found = args.is_object() ? args.find(key) : args.end();
    if (found == args.end()) {
      return std::unexpected(invalid_args(
          key, entry.name,
          "command " + std::string(entry.name) + " missing required key " + std::string(key)));
    }
    if (!found->is_string()) {
      return std::unexpected(invalid_args(key, entry.name, json_type_mismatch(*found, "a string")));
    }
    bound.push_back(found->get<std::string>());
  }
  return bound;
}

std::expected<std::string, std::string> encode_success(const Json& value) {
  try {
    return dump_json(value);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Dispatcher::Dispatcher(std::span<const CommandEntry> table, AppHandle app, Pools pools)
    : table_(table), app_(app), blocking_(pools.blocking_threads), async_(pools.async_workers) {}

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
  try {
    answer(reply, entry->body(app_, std::move(*bound)));
  } catch (const std::exception& e) {
    // The one place where an escaped exception becomes an answer.
    reply.fail(std::string("command ") + std::string(name) + " failed: " + e.what());
  } catch (...) {
    reply.fail(std::string("command ") + std::string(name) + " failed");
  }
  return true;
}

void Dispatcher::run_background(const CommandEntry& entry, const Payload& args,
                                const ReplySlot& reply) {
  async_.submit({
      .run =
          [this, &entry, args = Payload(args), reply] {
            auto bound = bind_arguments(entry, args);
            if (!bound) {
              reply.fail(bound.error());
              return;
            }
            // The task only hands the work on; it never waits on an async worker.
            std::string prefix(entry.abnormal_prefix);
            blocking_.submit({
                .run =
                    [this, &entry, bound = std::move(*bound), reply, prefix]() mutable {
                      try {
                        answer(reply, entry.body(app_, std::move(bound)));
                      } catch (const std::exception& e) {
                        reply.fail(prefix + "the worker panicked: " + e.what());
                      } catch (...) {
                        reply.fail(prefix + "the worker panicked");
                      }
                    },
                .cancel = [reply, prefix] { reply.fail(prefix + "the worker was cancelled"); },
            });
          },
      .cancel =
          [reply, prefix = std::string(entry.abnormal_prefix)] {
            reply.fail(prefix + "the worker was cancelled");
          },
  });
}

}  // namespace mk::shell
