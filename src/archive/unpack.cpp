#include "archive/unpack.hpp"

#include <algorithm>
#include <cerrno>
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
#include "base/parallel.hpp"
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

// Files being closed at once, at most. Closing a new file is where Windows pays for
// scanning it (anti-virus) and for the file system's records, synchronously: it happens on
// a thread of its own while the decoders go on, and this bound keeps the files open few.
constexpr std::size_t kClosingAtOnce = 64;

// Reads the entries before a limit, several at a time, each file entry decoded into the
// staging folder as a file named by its index (in a folder of kStagedPerFolder); the
// first failing entry in archive order is the outcome (run_in_order), so every entry
// before it has been read.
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
    decode_ = &decode;
    for (std::size_t first = 0; first < limit; first += kStagedPerFolder) {
      std::error_code error;
      fs::create_directory(staging_ / std::to_string(first / kStagedPerFolder), error);
      if (error) return std::pair{first, platform::os_error_text(error)};
    }
    std::vector<std::vector<std::byte>> buffers(workers, std::vector<std::byte>(kCopyBlock));
    FirstFailure failures;
    {
      HandOff<platform::OutputFile> closer(kClosingAtOnce, failures,
                                           [](platform::OutputFile& file) { return file.close(); });
      closer_ = &closer;
      run_in_order(limit, workers, failures, [this, &buffers](std::size_t index, unsigned worker) {
        return read(index, buffers[worker]);
      });
      closer.finish();
      closer_ = nullptr;
    }
    auto failed = failures.first();
    if (!failed) return std::nullopt;
    if (failed->thrown) {
      failed->text = "Unexpected error while unpacking " + archive_.entries()[failed->index].name +
                     ": " + failed->text;
    }
    return std::pair{failed->index, std::move(failed->text)};
  }

  fs::path staged(std::size_t index) const {
    return staging_ / std::to_string(index / kStagedPerFolder) / std::to_string(index);
  }

 private:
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

  // The reader stops an entry at its recorded size (the size the free space was checked
  // against): a stream that would run on fails instead.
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
    closer_->give(index, std::move(*file));
    return {};
  }

  zip::Reader& archive_;
  const fs::path& staging_;
  const UnpackOptions& options_;
  const std::vector<bool>* decode_ = nullptr;
  HandOff<platform::OutputFile>* closer_ = nullptr;
  std::mutex large_decoder_;
};

std::string path_text(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// The first entry, before `limit`, that what `folder` already holds would make fail: a
// folder where the entry's file goes, or a file where its folder goes; or an entry whose
// name the system finds as something already there under another name. Which names
// reach what is the file system's to say (Windows' 8.3 names such as "LONGFO~1", in
// whatever form a volume makes them, if it makes them at all; a volume that ignores
// letter case), so it is asked: a path that is there must be listed under its own name.
// `present` gets the name keys of the planned files and folders that are there already.
std::optional<std::pair<std::size_t, std::string>> first_clash_on_disk(
    const Plan& plan, const fs::path& folder, std::size_t limit, std::set<fs::path>& present) {
  enum class Found { missing, folder, other };
  std::map<fs::path, Found> checked;  // folder path → what is there
  auto found = [&](const fs::path& relative) {
    auto [at, fresh] = checked.try_emplace(relative, Found::missing);
    if (fresh) {
      std::error_code error;
      const auto status = fs::status(folder / relative, error);
      if (status.type() != fs::file_type::not_found) {
        at->second = fs::is_directory(status) ? Found::folder : Found::other;
        present.insert(platform::name_key(relative));
      }
    }
    return at->second;
  };
  // Each existing folder is read once: the names of what it holds, as the system compares
  // them.
  std::map<fs::path, std::set<fs::path>> listings;
  auto listed = [&](const fs::path& relative) {
    auto [at, fresh] = listings.try_emplace(relative.parent_path());
    if (fresh) {
      std::error_code error;
      for (const auto& item : fs::directory_iterator(folder / relative.parent_path(), error)) {
        at->second.insert(platform::name_key(item.path().filename()));
      }
    }
    return at->second.contains(platform::name_key(relative.filename()));
  };
  auto alias = [](std::size_t index, const fs::path& relative) {
    return std::pair{index, "The archive's entry " + path_text(relative) +
                                " reaches a file or folder already there under another name."};
  };
  for (const auto& item : plan.items) {
    if (item.index >= limit) break;
    const fs::path& own = item.folder ? item.path : item.path.parent_path();
    // Below a file nothing is there, so a folder found is never under one found to be a file.
    for (fs::path parent = own; !parent.empty(); parent = parent.parent_path()) {
      const Found there = found(parent);
      if (there == Found::other)
        return std::pair{item.index, system_text(item.folder && parent == own ? EEXIST : ENOTDIR)};
      if (there == Found::folder && !listed(parent)) return alias(item.index, parent);
    }
    // Nothing is below a folder that is not there (a first install): no look-up per file,
    // which costs a read of the whole folder where names are compared in any letter case.
    if (!item.folder && (own.empty() || found(own) == Found::folder)) {
      std::error_code error;
      const auto type = fs::symlink_status(folder / item.path, error).type();
      if (type != fs::file_type::not_found && !listed(item.path)) {
        return alias(item.index, item.path);
      }
      if (type != fs::file_type::not_found) present.insert(platform::name_key(item.path));
      if (type == fs::file_type::directory) return std::pair{item.index, system_text(EISDIR)};
    }
  }
  return std::nullopt;
}

// No file system here cuts or refuses a name of up to 255 bytes; a longer one may be
// refused (Linux, in UTF-8 bytes), kept (NTFS counts UTF-16 units) or cut short, so that
// two names become one (wine on a Linux volume). It is asked: each such name is made once
// in the staging folder and must be listed as it was asked for.
std::optional<std::pair<std::size_t, std::string>> first_name_cut_short(const Plan& plan,
                                                                        const fs::path& staging,
                                                                        std::size_t limit) {
  constexpr std::size_t kSafeLength = 255;
  const fs::path probes = staging / "names";
  std::set<fs::path> fine;
  for (const auto& item : plan.items) {
    if (item.index >= limit) break;
    for (const fs::path& component : item.path) {
      if (component.generic_u8string().size() <= kSafeLength || fine.contains(component)) continue;
      std::error_code error;
      fs::create_directory(probes, error);
      bool same = false;
      if (!error && fs::create_directory(probes / component, error)) {
        for (const auto& made : fs::directory_iterator(probes, error)) {
          same = same || made.path().filename().native() == component.native();
        }
      }
      (void)platform::remove_tree(probes);
      if (!same) {
        return std::pair{item.index, "The archive's entry " + path_text(item.path) +
                                         " has a name longer than the file system takes."};
      }
      fine.insert(component);
    }
  }
  return std::nullopt;
}

// Puts the staged files in place: the folders first, then each file by a rename within
// one file system, which replaces a file of the same name whole. Files are moved by up to
// `movers` threads: a rename is a few calls to the file system that wait on it (under
// wine, round trips to its one server), and another thread's look-ups go on meanwhile. A
// failure on the way (a file in use, a full disk, an exception) puts everything back as
// it was: each file replaced is moved aside into the staging folder first, and back
// again, and folders made are removed.
// Two names of one archive that the file system takes for one file or folder (a long name
// and the short name it gets once made, two names cut to one) show only once the first is
// made: the second then finds its name taken although nothing had it before.
std::string two_names(const fs::path& relative) {
  return "The archive's entries reach one file or folder under two names, one of them " +
         path_text(relative) + ".";
}

Result<> move_into_place(const Plan& plan, const StagedDecode& decoded, const fs::path& folder,
                         const fs::path& staging, const UnpackOptions& options, unsigned movers,
                         const std::set<fs::path>& present) {
  struct Moved {
    fs::path target;
    fs::path previous{};  // where the file it replaced waits; empty when it replaced none
    bool placed = false;
  };
  // What this unpack changed, put back unless every file got to its place: on a failure
  // and on the way out of an exception alike, so that the install is never left half
  // replaced.
  struct Undo {
    std::vector<fs::path> made;             // folders this unpack made, parents first
    std::vector<std::vector<Moved>> moved;  // per mover
    bool done = false;
    ~Undo() {
      if (done) return;
      std::error_code ignored;
      for (auto& steps : moved) {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
          if (it->placed) fs::remove(it->target, ignored);
          if (!it->previous.empty()) fs::rename(it->previous, it->target, ignored);
        }
      }
      for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ignored);
    }
  } undo;
  undo.moved.resize(std::max(movers, 1u));
  undo.made.reserve(plan.folders.size());  // so that recording a folder made cannot throw

  for (const auto& [key, relative] : plan.folders) {  // ordered: parents before children
    const fs::path target = folder / relative;
    std::error_code error;
    if (fs::create_directory(target, error)) {
      undo.made.push_back(target);
    } else if (error) {
      return failure(platform::os_error_text(error));
    } else if (!present.contains(key)) {
      return failure(two_names(relative));
    }
  }

  std::vector<const Plan::Item*> files;
  files.reserve(plan.files.size());
  for (const auto& [key, item] : plan.files) files.push_back(&item);
  const fs::path aside = staging / "replaced";
  auto place = [&](std::size_t at, unsigned mover) -> Result<> {
    const Plan::Item& item = *files[at];
    const fs::path target = folder / item.path;
    if (options.before_move) {
      if (auto ready = options.before_move(target); !ready) return ready;
    }
    Moved& step = undo.moved[mover].emplace_back(Moved{.target = target});
    const fs::path staged = decoded.staged(item.index);
    // Most names are new (a first install); only a taken one costs a second rename.
    auto placed = platform::rename_if_free(staged, target);
    if (!placed) return failure(placed.error());
    if (!*placed) {
      if (!present.contains(platform::name_key(item.path))) return failure(two_names(item.path));
      std::error_code error;
      fs::create_directory(aside, error);
      // Named before the file moves there, so that the undo always knows where it went.
      step.previous = aside / std::to_string(item.index);
      fs::rename(target, step.previous, error);
      if (error) {
        step.previous.clear();
        return failure(platform::os_error_text(error));
      }
      fs::rename(staged, target, error);
      if (error) return failure(platform::os_error_text(error));
    }
    step.placed = true;
    return {};
  };
  if (auto failed = run_in_order(files.size(), movers, place)) {
    if (failed->thrown) {
      return failure("Unexpected error while moving " + path_text(files[failed->index]->path) +
                     " into place: " + failed->text);
    }
    return failure(std::move(failed->text));
  }
  undo.done = true;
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
  std::set<fs::path> present;
  if (auto clash = first_clash_on_disk(plan, folder, first, present)) {
    std::tie(first, text) = *clash;
  }
  if (auto cut = first_name_cut_short(plan, staging, first)) std::tie(first, text) = *cut;
  if (first != kNone) return failure(text);
  return move_into_place(plan, decoded, folder, staging, options, workers, present);
}

// The reader's refusal of the archive's directory, in the install's own words: an archive
// it cannot take is "Invalid ZIP archive: " and what is wrong, said once; a file that
// cannot be read is the system's failure, not the archive's.
std::string directory_failure(const zip::OpenFailure& failed) {
  if (failed.kind == zip::OpenFailure::Kind::io) return failed.text();
  return "Invalid ZIP archive: " + failed.detail;
}

// What the archive's files take once written: each one's recorded size (the reader stops
// an entry there), in whole blocks of 4 KiB as file systems allocate them. Entries that
// write nothing (folders, names that would leave the install folder) take nothing.
std::uint64_t space_needed(const std::vector<zip::Entry>& entries) {
  constexpr std::uint64_t kBlock = 4096;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const zip::Entry& entry : entries) {
    if (entry.is_directory() || !relative_target(entry)) continue;
    const std::uint64_t blocks =
        entry.uncompressed_size / kBlock + (entry.uncompressed_size % kBlock != 0 ? 1 : 0);
    const std::uint64_t bytes = blocks > kMost / kBlock ? kMost : blocks * kBlock;
    total = bytes > kMost - total ? kMost : total + bytes;
  }
  return total;
}

// Room an unpack leaves free on the volume, at the least: the system and the game need
// some to go on working.
constexpr std::uint64_t kLeastKeptFree = std::uint64_t{64} << 20;

std::string megabytes(std::uint64_t bytes, bool round_up) {
  constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
  return std::to_string(bytes / kMegabyte + (round_up && bytes % kMegabyte != 0 ? 1 : 0)) + " MB";
}

// Refuses an archive whose files would not fit on the volume of `folder` (of the nearest
// folder above it that exists, on a first install) with max(64 MiB, 1 %) kept free. Every
// file is staged before any old one is replaced, so what the replaced files hold is not
// given back in time to count.
Result<> check_space(const fs::path& folder, std::uint64_t needed) {
  std::error_code error;
  fs::path existing = fs::absolute(folder, error);
  if (error) return failure(platform::os_error_text(error));
  while (!fs::is_directory(existing, error) && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  auto space = platform::disk_space(existing);
  if (!space) return failure("Could not read the free disk space: " + space.error());
  const std::uint64_t kept = std::max(kLeastKeptFree, space->total / 100);
  if (space->available >= kept && needed <= space->available - kept) return {};
  return failure("Not enough disk space: the archive needs " + megabytes(needed, true) + " and " +
                 megabytes(space->available, false) + " are free (" + megabytes(kept, true) +
                 " must stay free).");
}

}  // namespace

Result<> unpack_archive(const fs::path& archive_path, const fs::path& folder,
                        const UnpackOptions& options) {
  // A file that cannot be opened is the system's failure, not the archive's.
  if (!std::ifstream(archive_path, std::ios::binary)) return failure(system_text(errno));
  auto archive = zip::Reader::open_classified(archive_path);
  if (!archive) return failure(directory_failure(archive.error()));
  // What an interrupted unpack left is given back before the free space is read.
  remove_leftovers(folder);
  // Before anything is written: an archive that would fill the disk writes nothing.
  if (auto room = check_space(folder, space_needed(archive->entries())); !room) return room;
  if (auto made = create_folders(folder); !made) return made;
  // Inside the install folder: the same file system, so staged files are renamed into
  // place rather than copied.
  auto staging = platform::make_private_folder(folder, kStagingPrefix);
  if (!staging) return failure(staging.error());
  // Removed however the unpack ends, an exception included.
  struct RemovedAtEnd {
    const fs::path& path;
    ~RemovedAtEnd() { (void)platform::remove_tree(path); }
  } removed{*staging};
  return unpack_staged(*archive, folder, *staging, options);
}

}  // namespace mk::archive
