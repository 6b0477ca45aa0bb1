#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/result.hpp"

namespace mk::archive {

struct UnpackOptions {
  // Entries decoded at the same time; 0 picks one per processor, at most two.
  unsigned workers = 0;
  // Window or dictionary memory each decoder may touch while others run; an entry that
  // needs more is decoded again with the reader's own bound, one such entry at a time,
  // so that two large dictionaries are never filled at once.
  std::uint64_t parallel_decoder_memory = std::uint64_t{24} << 20;
  // Called before each file moves into place, with its target: a failure there stands for
  // one the system gives halfway through the move (a file in use, a full disk). For tests.
  std::function<Result<>(const std::filesystem::path& target)> before_move;
  // Names directly in the folder that belong to whoever unpacks into it (its own records
  // and downloads): an archive that writes one is refused, in any letter case the system
  // takes for the same name. The unpacker's own staging names are refused as well.
  std::vector<std::filesystem::path> reserved_names;
};

// Writes the archive's entries below `folder`, skipping names that would leave it; files of
// the same name are replaced, anything else in `folder` stays. Every entry is decoded (in
// parallel) into a private staging folder inside `folder` and verified, and the names are
// checked against each other and against what `folder` holds; only then does anything
// move into place, so a failing archive leaves `folder` as it was. The failure reported
// is that of the first failing entry in central-directory order, as writing them one by
// one would report it. Names are told apart as the system tells them (on Windows, in any
// letter case), and a path the system could not make is refused with the rest. If moving
// into place fails all the same (an exception included), what moved is put back. Failure
// texts are the reader's, or the system's for the files; an exception's is "Unexpected
// error while unpacking NAME: " or "… while moving PATH into place: " and its description.
// Before anything is written, an archive whose entries' recorded sizes would not fit on
// the volume with max(64 MiB, 1 % of it) to spare is refused: "Not enough disk space: the
// archive needs X MB and Y MB are free (Z MB must stay free)." (MB of 2^20 bytes). The
// reader stops an entry whose data would run past its recorded size.
// Staging folders that an earlier, interrupted unpack left in `folder` are removed.
[[nodiscard]] Result<> unpack_archive(const std::filesystem::path& archive,
                                      const std::filesystem::path& folder,
                                      const UnpackOptions& options = {});

}  // namespace mk::archive
