/*
 * Turns the exception being handled into text and keeps, among failures reported under one mutex,
 * the one with the lowest index.
 */
#include "base/parallel.hpp"

#include <exception>
#include <new>

namespace mk {

std::string exception_text() noexcept {
  try {
    // Rethrows the current exception so that the clauses below can sort it by type; with none,
    // std::terminate is called.
    throw;
  } catch (const std::bad_alloc&) {
    return "Out of memory";  // short enough to need no memory of its own
  } catch (const std::exception& error) {
    try {
      return error.what();
    } catch (const std::bad_alloc&) {
      return "Out of memory";
    }
  } catch (...) {
    try {
      return "an exception of an unknown type";
    } catch (const std::bad_alloc&) {
      return "Out of memory";
    }
  }
}

void FirstFailure::report(std::size_t index, std::string text) noexcept {
  keep({.index = index, .text = std::move(text)});
}

void FirstFailure::report_thrown(std::size_t index) noexcept {
  keep({.index = index, .text = exception_text(), .thrown = true});
}

void FirstFailure::keep(IndexFailure failure) noexcept {
  std::lock_guard lock(mutex_);
  // An equal index loses too: with 5 kept, 7 and a second 5 are dropped, while 3 replaces it.
  if (failure.index >= lowest_.load(std::memory_order_relaxed)) return;
  failure_ = std::move(failure);
  lowest_.store(failure_.index, std::memory_order_release);
}

std::optional<IndexFailure> FirstFailure::first() const {
  std::lock_guard lock(mutex_);
  if (lowest_.load(std::memory_order_relaxed) == kNone) return std::nullopt;
  return failure_;
}

}  // namespace mk
