#pragma once

// Case tables of the game commands, shared by the tests that call the game manager
// in-process and those that run the program itself (natively, or the Windows build
// under wine), so that both hold to the same cases.
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace mk::test {

// What get_game_status reports for the executable, the version record and the manifest.
struct StatusCase {
  const char* what;
  bool online;  // false: the manifest answers 503
  bool exe;
  std::optional<std::string> installed;
  std::string remote;
  bool update;

  // The command's reply, as the page reads it.
  Json expected() const {
    Json out;
    out["remoteVersion"] = online ? Json(remote) : Json(nullptr);
    out["installedVersion"] = installed ? Json(*installed) : Json(nullptr);
    out["exePresent"] = exe;
    out["updateAvailable"] = update;
    return out;
  }
};

inline std::vector<StatusCase> status_cases() {
  return {
      {"offline, no exe", false, false, "1.0.0", "1.0.0", true},
      {"offline, exe", false, true, std::nullopt, "1.0.0", false},
      {"online, no exe", true, false, "1.0.0", "1.0.0", true},
      {"online, exe, no record", true, true, std::nullopt, "1.0.0", true},
      {"online, exe, equal after trimming", true, true, "1.0.3", " 1.0.3\t", false},
      {"online, exe, different", true, true, "1.0.2", "1.0.3", true},
  };
}

// A refused download: the status the server answers with and the command's text.
struct RefusedDownloadCase {
  int status;
  std::string text;
};

inline std::vector<RefusedDownloadCase> refused_download_cases() {
  return {{503, "Download: HTTP 503"},
          {401, "Invalid session. Please sign in again."},
          {404, "Download: HTTP 404"}};
}

// A damaged archive (made from a good one whose executable holds "MZ game") and the
// start of the extraction's text.
struct DamagedArchiveCase {
  const char* what;
  std::string bytes;
  std::string text_start;
};

inline std::vector<DamagedArchiveCase> damaged_archive_cases(const std::string& good) {
  std::string bad_crc = good;
  bad_crc[good.find("MZ game")] = 'X';
  return {
      // The reader's own "invalid Zip archive: " is not repeated after the install's.
      {"empty", "", "Invalid ZIP archive: end of central directory not found"},
      {"truncated", good.substr(0, good.size() / 2), "Invalid ZIP archive: "},
      {"not a zip", std::string(4096, 'z'),
       "Invalid ZIP archive: end of central directory not found"},
      {"bad checksum", bad_crc, "Invalid checksum"},
  };
}

}  // namespace mk::test
