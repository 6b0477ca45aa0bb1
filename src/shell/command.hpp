#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/events.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/dispatcher.hpp"

namespace mk::shell {

namespace command_detail {

template <typename T>
struct Signature;
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(EventSink&, A...) const> {
  using Result = R;
  using Arguments = std::tuple<std::decay_t<A>...>;
};

template <typename T>
constexpr ArgumentType argument_type() {
  if constexpr (std::is_same_v<T, std::string>) {
    return ArgumentType::string;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return ArgumentType::integer;
  } else {
    static_assert(std::is_same_v<T, bool>, "a command argument is a string, an integer or a bool");
    return ArgumentType::boolean;
  }
}

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {
  using Value = T;
};

template <typename T>
Json value_json(const T& value) {
  if constexpr (requires { value.to_json(); }) {
    return value.to_json();
  } else {
    return Json(value);
  }
}

// The JSON answer of a handler's result: a value (its to_json when it has one), a
// Result of one, or void as null.
template <typename R>
Outcome to_outcome(R&& result) {
  using Plain = std::decay_t<R>;
  if constexpr (IsResult<Plain>::value) {
    if (!result) return failure(std::move(result.error()));
    if constexpr (std::is_void_v<typename IsResult<Plain>::Value>) {
      return Json(nullptr);
    } else {
      return value_json(*result);
    }
  } else {
    return value_json(result);
  }
}

template <typename R>
struct ValueOf {
  using Type = R;
};
template <typename T>
struct ValueOf<Result<T>> {
  using Type = T;
};

// The answer of the result's default value; null for none, or for a Json the handler
// builds itself (its shape is the handler's own).
template <typename R>
Json result_sample() {
  using Value = typename ValueOf<std::decay_t<R>>::Type;
  if constexpr (std::is_void_v<Value> || std::is_same_v<Value, Json>) {
    return Json(nullptr);
  } else {
    return value_json(Value{});
  }
}

}  // namespace command_detail

// The keys of a command's arguments, in the order of its handler's parameters.
template <typename... Key>
constexpr std::array<std::string_view, sizeof...(Key)> keys(Key... key) {
  return {std::string_view(key)...};
}

// A command bound by its handler's signature: `handler(EventSink&, A...)` takes one
// argument per key, in order, each of the type its parameter has (std::string,
// std::int64_t or bool); the keys and the types are written nowhere else. The handler
// returns a value or a Result of one (its to_json when it has one), or Result<>.
template <std::size_t N, typename Handler>
CommandEntry command(std::string_view name, CommandEntry::Execution execution,
                     std::string_view abnormal_prefix, std::array<std::string_view, N> keys,
                     Handler handler) {
  using Signature = command_detail::Signature<decltype(&Handler::operator())>;
  using Types = typename Signature::Arguments;
  constexpr std::size_t count = std::tuple_size_v<Types>;
  static_assert(N == count, "a command names one key for each argument of its handler");
  CommandEntry entry{.name = name,
                     .arguments = {},
                     .execution = execution,
                     .abnormal_prefix = abnormal_prefix,
                     .body = {},
                     .result_sample = {}};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (entry.arguments.push_back(ArgumentSpec{
         .key = keys[I], .type = command_detail::argument_type<std::tuple_element_t<I, Types>>()}),
     ...);
  }
  (std::make_index_sequence<count>{});
  entry.body = [handler = std::move(handler)](EventSink& events, const Arguments& args) {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->Outcome {
      return command_detail::to_outcome(
          handler(events, args.at(I).template get<std::tuple_element_t<I, Types>>()...));
    }
    (std::make_index_sequence<count>{});
  };
  entry.result_sample = command_detail::result_sample<typename Signature::Result>();
  return entry;
}

}  // namespace mk::shell
