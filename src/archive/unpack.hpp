#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mk::archive {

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

// Writes the archive's entries below `folder`, skipping names that would leave it; files of
// the same name are replaced, anything else in `folder` stays. Entries are decoded in
// parallel into a private folder inside `folder` and moved into place only when all of them
// have been read and verified, so a failing archive leaves `folder` as it was. The failure
// reported is that of the first failing entry in central-directory order, as writing them
// one by one would report it. Failure texts are the reader's, or the system's for the files.
[[nodiscard]] Result<> unpack_archive(const std::filesystem::path& archive,
                                      const std::filesystem::path& folder,
                                      const UnpackOptions& options = {});

}  // namespace mk::archive
