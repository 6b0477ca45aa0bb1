#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace mk::game {

struct UnpackOptions {
  // Entries decoded at the same time; 0 picks one per processor, at most two.
  unsigned workers = 0;
  // Decoded entries waiting in memory for the entries before them, all together.
  std::size_t memory_budget = std::size_t{16} << 20;
  // Largest entry that may wait in memory; a bigger one waits in a staging file.
  std::size_t memory_entry = std::size_t{2} << 20;
  // Window or dictionary memory a decoder working ahead may touch; an entry that needs
  // more is decoded in its turn instead, so that two large dictionaries are never filled
  // at once.
  std::uint64_t ahead_decoder_memory = std::uint64_t{24} << 20;
};

// Writes the archive's entries below `folder`, skipping names that would leave it. Entries
// are decoded in parallel, yet what can be seen afterwards is what writing them one by one
// in central-directory order gives: the first failing entry in that order is the one
// reported, entries before it are in place (the failing one as far as it got) and nothing
// after it was touched. Failure texts are the reader's, or the system's for the files.
[[nodiscard]] std::expected<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                              const std::filesystem::path& folder,
                                                              const UnpackOptions& options = {});

}  // namespace mk::game
