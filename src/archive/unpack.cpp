#include "archive/unpack.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/zip/reader.hpp"
#include "base/result.hpp"
#include "platform/fs.hpp"

namespace mk::archive {
namespace {

namespace fs = std::filesystem;

// Large blocks keep system calls few; there is one per worker.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;
// The staging folder's name starts so; one left by an interrupted unpack is removed.
constexpr std::string_view kStagingPrefix = ".incoming-";
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

std::string system_text(int error) {
  return platform::os_error_text({error, std::generic_category()});
}

Result<> create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failure(platform::os_error_text(error));
  return {};
}

// The path below the install folder that an entry writes, or none when it writes nothing
// of its own (a name that would leave the folder, or the folder itself).
std::optional<fs::path> relative_target(const zip::Entry& entry) {
  auto name = zip::safe_name(entry.name);
  if (!name) return std::nullopt;
  // The game reads "a\b" as a folder and a file, as Windows does; Linux would make one
  // file whose name holds the backslash.
  std::ranges::replace(*name, '\\', '/');
  fs::path path = fs::path(std::u8string(name->begin(), name->end())).lexically_normal();
  if (path.empty() || path == ".") return std::nullopt;
  if (!path.has_filename()) path = path.parent_path();  // "data/" names the folder "data"
  return path;
}

// What the archive puts where, settled from the names alone and in entry order: the last
// file of a name wins, as writing the entries one by one would leave it. Names are told
// apart as the system tells them (on Windows, "Data" and "data" are one), so that a
// clash shows here, before anything moves, rather than halfway through the move.
struct Plan {
  struct Item {
    std::size_t index;
    fs::path path;  // below the install folder
    bool folder;
  };
  std::vector<Item> items;               // entries that write something, in order
  std::map<fs::path, Item> files;        // name key → the entry whose file stays
  std::map<fs::path, fs::path> folders;  // name key → every folder the entries make, as
                                         // first named, parents included
  std::size_t conflict = kNone;          // first entry whose name clashes with an earlier one
  std::string conflict_text;
};

bool staging_name(std::string_view name);

// A name the install folder's owner or the unpacker itself keeps: the first component of
// the entry's path, compared as the system compares names.
bool reserved_name(const fs::path& path, const UnpackOptions& options) {
  const fs::path first = *path.begin();
  const std::u8string name = first.u8string();
  if (staging_name({reinterpret_cast<const char*>(name.data()), name.size()})) return true;
  const fs::path key = platform::name_key(first);
  return std::ranges::any_of(options.reserved_names, [&key](const fs::path& reserved) {
    return platform::name_key(reserved) == key;
  });
}

Plan plan_of(const std::vector<zip::Entry>& entries, const fs::path& folder,
             const UnpackOptions& options) {
  Plan plan;
  auto clash = [&](std::size_t i, std::string text) {
    plan.conflict = i;
    plan.conflict_text = std::move(text);
    return plan;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto path = relative_target(entries[i]);
    if (!path) continue;
    if (reserved_name(*path, options)) {
      return clash(i, "The archive's entry " + entries[i].name +
                          " takes a name the launcher keeps for its own files.");
    }
    const bool is_folder = entries[i].is_directory();
    const fs::path key = platform::name_key(*path);
    // A file where a folder must go, or the reverse, fails as the system would fail it.
    for (fs::path parent = key.parent_path(); !parent.empty(); parent = parent.parent_path()) {
      if (plan.files.contains(parent)) return clash(i, system_text(ENOTDIR));
    }
    if (is_folder ? plan.files.contains(key) : plan.folders.contains(key)) {
      return clash(i, system_text(is_folder ? EEXIST : EISDIR));
    }
    // A path the system cannot make fails the same way, before anything moves.
    if (auto refused = platform::path_length_refusal(folder / *path, is_folder)) {
      return clash(i, *refused);
    }
    fs::path parent = path->parent_path();
    for (fs::path parent_key = key.parent_path(); !parent_key.empty();
         parent_key = parent_key.parent_path(), parent = parent.parent_path()) {
      plan.folders.try_emplace(parent_key, parent);
    }
    if (is_folder) {
      plan.folders.try_emplace(key, *path);
    } else {
      plan.files.insert_or_assign(key, Plan::Item{i, *path, false});
    }
    plan.items.push_back({i, *path, is_folder});
  }
  return plan;
}

// Staged files per folder of the staging folder. A file system that must rule out a
// name in another letter case before it makes a file (wine's view of a Linux folder)
// reads the whole folder each time, so one folder of thousands of files costs
// quadratic time; folders of a few dozen do not, anywhere.
constexpr std::size_t kStagedPerFolder = 64;

// Closes written files on a thread of its own. Closing a new file is where Windows pays for
// scanning it (anti-virus) and for the file system's records, synchronously; the decoders
// go on meanwhile. A bounded queue keeps the files open at once few.
class FileCloser {
 public:
  using Failed = std::function<void(std::size_t, std::string)>;

  explicit FileCloser(Failed failed) : failed_(std::move(failed)), thread_([this] { run(); }) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { finish(); }

  // Takes the file of entry `index`; its closing failure, if any, goes to `failed`.
  void close(std::size_t index, platform::OutputFile file) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kMaxOpen; });
    queue_.emplace_back(index, std::move(file));
    ready_.notify_one();
  }

  // Returns once every file taken is closed.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr std::size_t kMaxOpen = 64;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) return;
      auto [index, file] = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
      lock.unlock();
      if (auto closed = file.close(); !closed) failed_(index, closed.error());
      lock.lock();
    }
  }

  Failed failed_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::pair<std::size_t, platform::OutputFile>> queue_;
  bool finishing_ = false;
  std::thread thread_;  // last: it starts once the members it uses exist
};

// Reads the entries before a limit, several at a time, each file entry decoded into the
// staging folder as a file named by its index (in a folder of kStagedPerFolder); remembers the
// first failing entry in archive order. Workers take entries in order and stop taking them past a
// known failure, so every entry before the first failure has been read when they finish.
class StagedDecode {
 public:
  StagedDecode(zip::Reader& archive, const fs::path& staging, const UnpackOptions& options)
      : archive_(archive), staging_(staging), options_(options) {}

  // Reads entries 0 to limit - 1; those marked in `decode` are decoded, the others (names
  // that write nothing, folders) only opened, as writing them in order would. The first
  // failure in order, if any.
  std::optional<std::pair<std::size_t, std::string>> run(std::size_t limit,
                                                         const std::vector<bool>& decode,
                                                         unsigned workers) {
    limit_ = limit;
    decode_ = &decode;
    for (std::size_t first = 0; first < limit; first += kStagedPerFolder) {
      std::error_code error;
      fs::create_directory(staging_ / std::to_string(first / kStagedPerFolder), error);
      if (error) return std::pair{first, platform::os_error_text(error)};
    }
    {
      FileCloser closer(
          [this](std::size_t index, std::string text) { fail(index, std::move(text)); });
      closer_ = &closer;
      {
        std::vector<std::jthread> threads;
        for (unsigned w = 1; w < workers; ++w) threads.emplace_back([this] { work(); });
        work();
      }
      closer.finish();
      closer_ = nullptr;
    }
    // Carried to the calling thread and thrown there, as a one-by-one run would.
    if (thrown_) std::rethrow_exception(thrown_);
    if (first_failure_ == kNone) return std::nullopt;
    return std::pair{first_failure_.load(), failure_text_};
  }

  fs::path staged(std::size_t index) const {
    return staging_ / std::to_string(index / kStagedPerFolder) / std::to_string(index);
  }

 private:
  void work() {
    std::vector<std::byte> buffer(kCopyBlock);
    try {
      for (;;) {
        const std::size_t index = next_.fetch_add(1);
        if (index >= limit_ || index > first_failure_) return;
        if (auto done = read(index, buffer); !done) fail(index, done.error());
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!thrown_) thrown_ = std::current_exception();
      first_failure_ = 0;  // the others stop taking entries
    }
  }

  Result<> read(std::size_t index, std::span<std::byte> buffer) {
    if (!(*decode_)[index]) {
      auto opened = archive_.open_entry(index);
      if (!opened) return failure(opened.error());
      return {};
    }
    // An entry no larger than the bound cannot make its decoder touch more. A larger one
    // whose data asks for more fails at once and is decoded again under the reader's own
    // bound, one such entry at a time.
    auto done = decode_with(index, options_.parallel_decoder_memory, buffer);
    if (done || archive_.entries()[index].uncompressed_size <= options_.parallel_decoder_memory) {
      return done;
    }
    std::lock_guard large(large_decoder_);
    return decode_with(index, zip::kMaxDecoderMemory, buffer);
  }

  Result<> decode_with(std::size_t index, std::uint64_t decoder_memory,
                       std::span<std::byte> buffer) {
    auto data = archive_.open_entry(index, decoder_memory);
    if (!data) return failure(data.error());
    auto file =
        platform::OutputFile::create(staged(index), archive_.entries()[index].uncompressed_size);
    if (!file) return failure(file.error());
    for (;;) {
      auto count = data->read(buffer);
      if (!count) return failure(count.error());
      if (*count == 0) break;
      if (auto written = file->write_all(buffer.data(), *count); !written) return written;
    }
    closer_->close(index, std::move(*file));
    return {};
  }

  void fail(std::size_t index, std::string text) {
    std::lock_guard lock(mutex_);
    if (index < first_failure_) {
      first_failure_ = index;
      failure_text_ = std::move(text);
    }
  }

  zip::Reader& archive_;
  const fs::path& staging_;
  const UnpackOptions& options_;
  std::size_t limit_ = 0;
  const std::vector<bool>* decode_ = nullptr;
  FileCloser* closer_ = nullptr;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> first_failure_{kNone};
  std::mutex mutex_;  // guards failure_text_ and thrown_
  std::string failure_text_;
  std::exception_ptr thrown_;
  std::mutex large_decoder_;
};

// The first entry, before `limit`, that what `folder` already holds would make fail: a
// folder where the entry's file goes, or a file where its folder goes.
std::optional<std::pair<std::size_t, std::string>> first_clash_on_disk(const Plan& plan,
                                                                       const fs::path& folder,
                                                                       std::size_t limit) {
  enum class Found { missing, folder, other };
  std::map<fs::path, Found> checked;  // folder path → what is there
  auto found = [&](const fs::path& relative) {
    auto [at, fresh] = checked.try_emplace(relative, Found::missing);
    if (fresh) {
      std::error_code error;
      const auto status = fs::status(folder / relative, error);
      if (status.type() != fs::file_type::not_found) {
        at->second = fs::is_directory(status) ? Found::folder : Found::other;
      }
    }
    return at->second;
  };
  for (const auto& item : plan.items) {
    if (item.index >= limit) break;
    const fs::path& own = item.folder ? item.path : item.path.parent_path();
    for (fs::path parent = own; !parent.empty(); parent = parent.parent_path()) {
      if (found(parent) == Found::other)
        return std::pair{item.index, system_text(item.folder && parent == own ? EEXIST : ENOTDIR)};
    }
    // Nothing is below a folder that is not there (a first install): no look-up per file,
    // which costs a read of the whole folder where names are compared in any letter case.
    if (!item.folder && (own.empty() || found(own) == Found::folder)) {
      std::error_code error;
      if (fs::symlink_status(folder / item.path, error).type() == fs::file_type::directory) {
        return std::pair{item.index, system_text(EISDIR)};
      }
    }
  }
  return std::nullopt;
}

// Puts the staged files in place: the folders first, then each file by a rename within
// one file system, which replaces a file of the same name whole. Files are moved by up to
// `movers` threads: a rename is a few calls to the file system that wait on it (under
// wine, round trips to its one server), and another thread's look-ups go on meanwhile. A
// failure on the way (a file in use, a full disk) puts everything back as it was: each
// file replaced is moved aside into the staging folder first, and back again, and folders
// made are removed.
Result<> move_into_place(const Plan& plan, const StagedDecode& decoded, const fs::path& folder,
                         const fs::path& staging, const UnpackOptions& options, unsigned movers) {
  struct Moved {
    fs::path target;
    fs::path previous{};  // where the file it replaced waits; empty when it replaced none
    bool placed = false;
  };
  std::vector<fs::path> made;  // folders this unpack made, parents first
  std::vector<std::vector<Moved>> moved(std::max(movers, 1u));  // per mover
  auto undo = [&] {
    std::error_code ignored;
    for (auto& steps : moved) {
      for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (it->placed) fs::remove(it->target, ignored);
        if (!it->previous.empty()) fs::rename(it->previous, it->target, ignored);
      }
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ignored);
  };

  for (const auto& [key, relative] : plan.folders) {  // ordered: parents before children
    const fs::path target = folder / relative;
    std::error_code error;
    if (fs::create_directory(target, error)) {
      made.push_back(target);
    } else if (error) {
      undo();
      return failure(platform::os_error_text(error));
    }
  }

  std::vector<const Plan::Item*> files;
  files.reserve(plan.files.size());
  for (const auto& [key, item] : plan.files) files.push_back(&item);
  const fs::path aside = staging / "replaced";
  auto place = [&](const Plan::Item& item, std::vector<Moved>& steps) -> Result<> {
    const fs::path target = folder / item.path;
    if (options.before_move) {
      if (auto ready = options.before_move(target); !ready) return ready;
    }
    Moved& step = steps.emplace_back(Moved{.target = target});
    const fs::path staged = decoded.staged(item.index);
    // Most names are new (a first install); only a taken one costs a second rename.
    auto placed = platform::rename_if_free(staged, target);
    if (!placed) return failure(placed.error());
    if (!*placed) {
      std::error_code error;
      fs::create_directory(aside, error);
      const fs::path previous = aside / std::to_string(item.index);
      fs::rename(target, previous, error);
      if (error) return failure(platform::os_error_text(error));
      step.previous = previous;
      fs::rename(staged, target, error);
      if (error) return failure(platform::os_error_text(error));
    }
    step.placed = true;
    return {};
  };
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failed_mutex;
  std::optional<std::string> failed;
  auto work = [&](std::vector<Moved>& steps) {
    while (!stop) {
      const std::size_t at = next.fetch_add(1);
      if (at >= files.size()) return;
      if (auto done = place(*files[at], steps); !done) {
        stop = true;
        std::lock_guard lock(failed_mutex);
        if (!failed) failed = done.error();
        return;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t m = 1; m < moved.size() && m < files.size(); ++m) {
      threads.emplace_back([&work, &steps = moved[m]] { work(steps); });
    }
    work(moved[0]);
  }
  if (failed) {
    undo();
    return failure(std::move(*failed));
  }
  return {};
}

// Whether a name is one the staging folder gets: the prefix and 16 hex digits.
bool staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return false;
  name.remove_prefix(kStagingPrefix.size());
  return name.size() == 16 && std::ranges::all_of(name, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Staging folders an interrupted unpack left behind: only folders named as we name them
// (an archive's own ".incoming-…" folder stays), never followed through a link.
void remove_leftovers(const fs::path& folder) {
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) {
    if (staging_name(item.path().filename().string()) && item.is_directory(error) &&
        !item.is_symlink(error)) {
      (void)platform::remove_tree(item.path());
    }
  }
}

Result<> unpack_staged(zip::Reader& archive, const fs::path& folder, const fs::path& staging,
                       const UnpackOptions& options) {
  const Plan plan = plan_of(archive.entries(), folder, options);
  // Every entry before the first name clash is read, so that a damaged one among them is
  // the failure reported, as it would be in order; those after it do not matter.
  const std::size_t limit = std::min(plan.conflict, archive.entries().size());
  std::vector<bool> decode(limit, false);
  for (const auto& item : plan.items) {
    if (!item.folder) decode[item.index] = true;
  }
  unsigned workers = options.workers;
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
  workers = static_cast<unsigned>(std::clamp<std::size_t>(limit, 1, workers));
  StagedDecode decoded(archive, staging, options);
  auto failed = decoded.run(limit, decode, workers);
  std::size_t first = plan.conflict;
  std::string text = plan.conflict_text;
  if (failed && failed->first < first) std::tie(first, text) = *failed;
  if (auto clash = first_clash_on_disk(plan, folder, first)) std::tie(first, text) = *clash;
  if (first != kNone) return failure(text);
  return move_into_place(plan, decoded, folder, staging, options, workers);
}

// The reader words its own refusals "invalid Zip archive: …"; the install's text
// says so once, in its own words.
std::string directory_failure(std::string_view reader_text) {
  constexpr std::string_view kReaderPrefix = "invalid Zip archive: ";
  if (reader_text.starts_with(kReaderPrefix)) reader_text.remove_prefix(kReaderPrefix.size());
  return "Invalid ZIP archive: " + std::string(reader_text);
}

}  // namespace

Result<> unpack_archive(const fs::path& archive_path, const fs::path& folder,
                        const UnpackOptions& options) {
  // A file that cannot be opened is the system's failure, not the archive's.
  if (!std::ifstream(archive_path, std::ios::binary)) return failure(system_text(errno));
  auto archive = zip::Reader::open(archive_path);
  if (!archive) return failure(directory_failure(archive.error()));
  if (auto made = create_folders(folder); !made) return made;
  remove_leftovers(folder);
  // Inside the install folder: the same file system, so staged files are renamed into
  // place rather than copied.
  auto staging = platform::make_private_folder(folder, kStagingPrefix);
  if (!staging) return failure(staging.error());
  auto done = unpack_staged(*archive, folder, *staging, options);
  (void)platform::remove_tree(*staging);
  return done;
}

}  // namespace mk::archive
