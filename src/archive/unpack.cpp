#include "archive/unpack.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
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

Result<> create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failure(platform::os_error_text(error));
  return {};
}

// Copies one entry's data into its target, block by block.
Result<> write_entry(zip::EntryReader& data, const fs::path& target, std::span<std::byte> buffer) {
  if (auto made = create_folders(target.parent_path()); !made) return made;
  auto file = platform::OutputFile::create(target);
  if (!file) return failure(file.error());
  for (;;) {
    auto count = data.read(buffer);
    if (!count) return failure(count.error());
    if (*count == 0) break;
    if (auto written = file->write_all(buffer.data(), *count); !written) return written;
  }
  return file->close();
}

// The target of entry `index`, or none when the entry writes no file of its own (a skipped
// name, or the install folder itself).
std::optional<fs::path> target_of(const zip::Entry& entry, const fs::path& folder) {
  auto name = zip::safe_name(entry.name);
  if (!name || name->empty()) return std::nullopt;
  return folder / fs::path(std::u8string(name->begin(), name->end()));
}

// Moves everything below `from` into `to`, replacing files of the same name; folders are
// merged. The tree is listed first, so that the moves do not disturb the walk.
Result<> move_into(const fs::path& from, const fs::path& to) {
  std::vector<std::pair<fs::path, bool>> items;  // path, is a folder; parents first
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(from, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    items.emplace_back(it->path(), it->symlink_status(error).type() == fs::file_type::directory);
  }
  if (error) return failure(platform::os_error_text(error));
  for (const auto& [path, is_folder] : items) {
    const fs::path target = to / path.lexically_relative(from);
    if (is_folder) {
      if (auto made = create_folders(target); !made) return made;
      continue;
    }
    fs::rename(path, target, error);
    if (error) return failure(platform::os_error_text(error));
  }
  return {};
}

// One entry exactly as a one-by-one extraction handles it.
Result<> unpack_entry(zip::Reader& archive, std::size_t index, const fs::path& folder,
                      std::span<std::byte> buffer) {
  const zip::Entry& entry = archive.entries()[index];
  auto data = archive.open_entry(index);
  if (!data) return failure(data.error());
  const auto target = target_of(entry, folder);
  if (!target) return {};
  if (entry.is_directory()) return create_folders(*target);
  return write_entry(*data, *target, buffer);
}

// An entry decoded ahead of its turn. Only complete, verified data is kept this way; an
// entry that failed in any manner is done again in its turn, one by one, so that its
// failure and what it leaves behind are those of the plain order.
struct Ahead {
  enum class Kind { redo, in_place, memory, staged } kind = Kind::redo;
  Result<> in_place_result;      // Kind::in_place
  std::vector<std::byte> bytes;  // Kind::memory
  fs::path staged;               // Kind::staged
};

class ParallelUnpack {
 public:
  ParallelUnpack(zip::Reader& archive, const fs::path& folder, const UnpackOptions& options)
      : archive_(archive), folder_(folder), options_(options) {}

  Result<> run(unsigned workers) {
    {
      std::vector<std::jthread> threads;
      for (unsigned w = 0; w < workers; ++w) threads.emplace_back([this] { work(); });
    }
    if (!staging_dir_.empty()) (void)platform::remove_tree(staging_dir_);
    if (thrown_) std::rethrow_exception(thrown_);
    return result_;
  }

 private:
  void work() {
    std::vector<std::byte> buffer(kCopyBlock);
    try {
      for (;;) {
        std::size_t index = 0;
        bool head = false;
        {
          std::lock_guard lock(mutex_);
          if (stop_ || next_claim_ == archive_.entries().size()) return;
          index = next_claim_++;
          head = index == next_commit_;
        }
        Ahead ahead = head ? Ahead{Ahead::Kind::in_place,
                                   unpack_entry(archive_, index, folder_, buffer),
                                   {},
                                   {}}
                           : decode_ahead(index, buffer);
        std::unique_lock lock(mutex_);
        ready_.emplace(index, std::move(ahead));
        commit_ready(buffer);
      }
    } catch (...) {
      // Carried to the calling thread and thrown there, as a one-by-one run would.
      std::lock_guard lock(mutex_);
      if (!thrown_) thrown_ = std::current_exception();
      stop_ = true;
    }
  }

  // Decodes an entry that cannot be written yet: into memory when it is small and the
  // budget allows, otherwise into a staging file.
  Ahead decode_ahead(std::size_t index, std::span<std::byte> buffer) {
    const zip::Entry& entry = archive_.entries()[index];
    // A stored entry has nothing to decode: copying it ahead would only add a copy.
    if (entry.method == 0 || entry.is_directory() || !target_of(entry, folder_)) return {};
    auto data = archive_.open_entry(index, options_.ahead_decoder_memory);
    if (!data) return {};
    if (reserve(entry.uncompressed_size)) {
      Ahead ahead{Ahead::Kind::memory, {}, {}, {}};
      ahead.bytes.resize(static_cast<std::size_t>(entry.uncompressed_size));
      if (data->read_whole(ahead.bytes)) return ahead;
      release(ahead.bytes.size());
      return {};
    }
    auto staged = stage(*data, index, buffer);
    if (!staged) return {};
    return Ahead{Ahead::Kind::staged, {}, {}, std::move(*staged)};
  }

  bool reserve(std::uint64_t size) {
    if (size > options_.memory_entry) return false;
    std::lock_guard lock(mutex_);
    if (size > options_.memory_budget - reserved_) return false;
    reserved_ += static_cast<std::size_t>(size);
    return true;
  }
  void release(std::size_t size) {
    std::lock_guard lock(mutex_);
    reserved_ -= size;
  }

  std::optional<fs::path> stage(zip::EntryReader& data, std::size_t index,
                                std::span<std::byte> buffer) {
    const fs::path dir = staging_dir();
    if (dir.empty()) return std::nullopt;
    fs::path path = dir / std::to_string(index);
    auto file = platform::OutputFile::create(path);
    if (!file) return std::nullopt;
    for (;;) {
      if (stopped()) return std::nullopt;
      auto count = data.read(buffer);
      if (!count || (*count > 0 && !file->write_all(buffer.data(), *count))) return std::nullopt;
      if (*count == 0) break;
    }
    if (!file->close()) return std::nullopt;
    return path;
  }

  // A private folder inside the target folder: same file system, so staged files are
  // moved into place rather than copied. Made on first use, removed at the end.
  fs::path staging_dir() {
    std::lock_guard lock(mutex_);
    if (staging_dir_.empty() && !staging_failed_) {
      if (auto made = platform::make_private_folder(folder_, ".unpacking-"))
        staging_dir_ = std::move(*made);
      staging_failed_ = staging_dir_.empty();
    }
    return staging_dir_;
  }

  bool stopped() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  // Puts every entry whose turn has come into place, in order; the caller holds the lock.
  void commit_ready(std::span<std::byte> buffer) {
    for (;;) {
      if (stop_) return;
      auto it = ready_.find(next_commit_);
      if (it == ready_.end()) return;
      Ahead ahead = std::move(it->second);
      ready_.erase(it);
      auto done = commit(next_commit_, ahead, buffer);
      if (ahead.kind == Ahead::Kind::memory) reserved_ -= ahead.bytes.size();
      if (!ahead.staged.empty()) (void)platform::remove_file(ahead.staged);
      ++next_commit_;
      if (!done) {
        result_ = failure(done.error());
        stop_ = true;
      }
    }
  }

  Result<> commit(std::size_t index, Ahead& ahead, std::span<std::byte> buffer) {
    switch (ahead.kind) {
      case Ahead::Kind::in_place:
        return ahead.in_place_result;
      case Ahead::Kind::redo:
        return unpack_entry(archive_, index, folder_, buffer);
      case Ahead::Kind::memory:
      case Ahead::Kind::staged:
        break;
    }
    // Decoded and verified: what is left is writing the target, the same system calls in
    // the same order as a one-by-one run would make.
    // Only entries with a target of their own are decoded ahead.
    const auto found = target_of(archive_.entries()[index], folder_);
    if (!found) return {};
    const fs::path& target = *found;
    if (auto made = create_folders(target.parent_path()); !made) return made;
    if (ahead.kind == Ahead::Kind::staged) {
      std::error_code error;
      // A new target simply takes the staged file's place; an existing one is rewritten
      // through the usual open, which follows what it is (a link, a file with other names).
      if (fs::symlink_status(target, error).type() == fs::file_type::not_found) {
        fs::rename(ahead.staged, target, error);
        if (!error) {
          ahead.staged.clear();
          return {};
        }
      }
    }
    auto file = platform::OutputFile::create(target);
    if (!file) return failure(file.error());
    if (ahead.kind == Ahead::Kind::memory) {
      if (auto written = file->write_all(ahead.bytes.data(), ahead.bytes.size()); !written) {
        return written;
      }
      return file->close();
    }
    std::ifstream staged(ahead.staged, std::ios::binary);
    while (staged) {
      staged.read(reinterpret_cast<char*>(buffer.data()),
                  static_cast<std::streamsize>(buffer.size()));
      const auto count = static_cast<std::size_t>(staged.gcount());
      if (auto written = file->write_all(buffer.data(), count); !written) return written;
    }
    if (!staged.eof()) {
      // The staged copy could not be read back: decode the entry once more instead.
      return unpack_entry(archive_, index, folder_, buffer);
    }
    return file->close();
  }

  zip::Reader& archive_;
  const fs::path& folder_;
  const UnpackOptions& options_;

  std::mutex mutex_;
  std::size_t next_claim_ = 0;
  std::size_t next_commit_ = 0;
  std::map<std::size_t, Ahead> ready_;
  std::size_t reserved_ = 0;
  fs::path staging_dir_;
  bool staging_failed_ = false;
  bool stop_ = false;
  Result<> result_;
  std::exception_ptr thrown_;
};

Result<> unpack_all(zip::Reader& archive, const fs::path& folder, const UnpackOptions& options) {
  unsigned workers = options.workers;
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
  const std::size_t count = archive.entries().size();
  if (workers > 1 && count > 1) return ParallelUnpack(archive, folder, options).run(workers);
  std::vector<std::byte> buffer(kCopyBlock);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto done = unpack_entry(archive, i, folder, buffer); !done) return done;
  }
  return {};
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
  if (!std::ifstream(archive_path, std::ios::binary)) {
    return failure(platform::os_error_text({errno, std::generic_category()}));
  }
  auto archive = zip::Reader::open(archive_path);
  if (!archive) return failure(directory_failure(archive.error()));
  if (auto made = create_folders(folder); !made) return made;
  // The entries are written into a private folder first and moved into place only when
  // every one of them has been read and verified: a damaged or cut archive must not
  // leave an installed file half replaced, since the version record still names the
  // installation that was there.
  auto incoming = platform::make_private_folder(folder, ".incoming-");
  if (!incoming) return failure(incoming.error());
  auto done = unpack_all(*archive, *incoming, options);
  if (done) done = move_into(*incoming, folder);
  (void)platform::remove_tree(*incoming);
  return done;
}

}  // namespace mk::archive
