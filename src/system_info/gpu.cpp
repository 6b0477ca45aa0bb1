/*
 * Finds the name of the graphics adapter to show. gpu_label runs the query on a worker thread and
 * joins it; a failed start, a throw, an error or an empty list each give a line on standard error
 * and kNoAdapter, while rows go on to choose_adapter_name. The outcome lives in the caller's frame
 * and the worker writes it by reference, so it is read only after the join.
 */
#include "system_info/gpu.hpp"

#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "base/result.hpp"

namespace mk::system_info {
namespace {

using Outcome = Result<std::vector<platform::VideoController>>;

void diagnose(std::string_view detail) {
  platform::write_to_stderr("[system_info] gpu_label: " + std::string(detail) + "\n");
}

bool is_display_driver(std::string_view name) {
  for (std::string_view filtered : kDisplayDriverNames) {
    if (name.contains(filtered)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> choose_adapter_name(std::span<const platform::VideoController> rows) {
  const std::string* best = nullptr;
  std::uint64_t best_ram = 0;
  const std::string* fallback = nullptr;
  for (const platform::VideoController& row : rows) {
    if (!row.name) continue;
    if (is_display_driver(*row.name)) {
      if (fallback == nullptr) fallback = &*row.name;
      continue;
    }
    const std::uint64_t ram = row.adapter_ram.value_or(0);
    // The null test lets a row of unknown memory, counted as 0, be chosen; the strict comparison
    // keeps the first of equals. Rows of 0, 4 and 4 GiB give the second.
    if (best == nullptr || ram > best_ram) {
      best = &*row.name;
      best_ram = ram;
    }
  }
  if (best != nullptr) return *best;
  if (fallback != nullptr) return *fallback;
  return std::nullopt;
}

std::string gpu_label(const AdapterQuery& query) {
  std::optional<Outcome> outcome;
  std::thread worker;
  try {
    worker = std::thread([&query, &outcome] {
      // The worker's end is where its failure is judged: an exception leaving the
      // query means the query stopped abnormally, which the caller reports below.
      try {
        outcome = query();
      } catch (...) {
        outcome.reset();
      }
    });
  } catch (const std::system_error& error) {
    diagnose("could not start the WMI thread: " + std::string(error.what()));
    return std::string(kNoAdapter);
  }
  worker.join();

  // Empty here means the query threw; a query that returns an error still fills it.
  if (!outcome) {
    diagnose("WMI thread panicked");
    return std::string(kNoAdapter);
  }
  if (!*outcome) {
    diagnose(outcome->error());
    return std::string(kNoAdapter);
  }
  if ((*outcome)->empty()) {
    diagnose(std::string(platform::video_controller_source()) + " returned no rows");
    return std::string(kNoAdapter);
  }
  return choose_adapter_name(**outcome).value_or(std::string(kNoAdapter));
}

std::string gpu_label() {
  return gpu_label(platform::query_video_controllers);
}

}  // namespace mk::system_info
