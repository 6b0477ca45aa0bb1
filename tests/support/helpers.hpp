#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell/dispatcher.hpp"
#include "shell/event_facility.hpp"

namespace mk::test {

namespace fs = std::filesystem;

// Keeps every event it is asked to send, in order; can be told to refuse.
class RecordingEvents final : public shell::EventFacility {
 public:
  struct Event {
    std::string name;
    // Only the "payload" member of the delivered JSON, not the whole event.
    Json payload;
    std::chrono::steady_clock::time_point at;
  };

  // Returns a copy, so a test can walk through it while more events arrive.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Phase events appear as their payload: "game-phase" with "ready" followed by "toast" gives
  // "ready", "toast". The lock is taken inside events(); holding it here as well would deadlock.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Event& e : events())
      out.push_back(e.name == "game-phase" ? e.payload.get<std::string>() : e.name);
    return out;
  }
  std::vector<Json> payloads(std::string_view name) const {
    std::vector<Json> out;
    for (const Event& e : events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // The index counts attempts from 0 since construction, not from this call: with 2, the first two
  // deliveries pass and the third and later ones fail with the text.
  void refuse_from(std::size_t index, std::string text) {
    std::lock_guard lock(mutex_);
    refuse_from_ = index;
    refusal_ = std::move(text);
  }

 protected:
  Result<> deliver(std::string_view name, std::string event_json) override {
    std::lock_guard lock(mutex_);
    if (refuse_from_ && sent_ >= *refuse_from_) {
      // Refused attempts advance the count too but are not stored, so events() shows only what was
      // accepted.
      ++sent_;
      return failure(refusal_);
    }
    ++sent_;
    Json event = Json::parse(event_json);
    events_.push_back({std::string(name), event["payload"], std::chrono::steady_clock::now()});
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::optional<std::size_t> refuse_from_;
  std::size_t sent_ = 0;
  std::string refusal_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change, since setting the variable may invalidate the pointer getenv
    // returned. A variable that was unset leaves old_ empty, and the destructor unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    set(name, value);
  }
  ~ScopedEnv() { set(name_, old_); }
  // A copy would restore the old value a second time, possibly over a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // An empty string differs by platform: on Windows it removes the variable, elsewhere the
  // variable exists with an empty value.
  static void set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime passes it on to the process environment; "" removes it.
    ::_putenv_s(name, value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
#endif
  }

  // Just the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    path_ =
        fs::temp_directory_path() / ("mk-test-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    // Failures are swallowed because a destructor must not throw.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates missing parent folders and replaces an existing file. Binary mode keeps line endings as
// given on Windows.
inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The entries below a folder, sorted: their names, or with `recursive` their paths
// relative to it ("a/b").
inline std::vector<std::string> entry_names(const fs::path& folder, bool recursive = false) {
  std::vector<std::string> names;
  if (recursive) {
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      // Folders are listed as well as files, and generic_string gives "/" on Windows too, so
      // expected lists work on both.
      names.push_back(item.path().lexically_relative(folder).generic_string());
    }
  } else {
    for (const auto& item : fs::directory_iterator(folder)) {
      names.push_back(item.path().filename().string());
    }
  }
  // Directory iteration has no specified order, so comparisons need the sort.
  std::sort(names.begin(), names.end());
  return names;
}

// A reply as the page would see it.
struct Reply {
  bool ok = false;
  std::string json;
};

// Collects the one reply of a call.
class ReplyCatcher {
 public:
  ReplyCatcher()
      : slot_([this](bool ok, std::string json) {
          std::lock_guard lock(mutex_);
          replies_.push_back({ok, std::move(json)});
          cv_.notify_all();
        }) {}
  const shell::ReplySlot& slot() const { return slot_; }
  // Returns at once when a reply came before the wait, and nullopt at the limit. The reply is not
  // removed, so further calls return the same first one.
  std::optional<Reply> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [this] { return !replies_.empty(); })) return std::nullopt;
    return replies_.front();
  }
  // Lets a test show that a call did not answer twice, as later replies are kept too.
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Reply> replies_;
  // Declared last, so it is built after the members its callback uses and destroyed before them.
  shell::ReplySlot slot_;
};

}  // namespace mk::test
