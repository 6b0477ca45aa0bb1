#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace mk::platform {
class InputFile;
}

namespace mk::zip {

// Memory any single decoder may claim for its dictionary or window; the entry is refused
// beyond it, so that a crafted header cannot make us reserve gigabytes.
inline constexpr std::uint64_t kMaxDecoderMemory = std::uint64_t{256} << 20;

struct Entry {
  // Decoded name (UTF-8): UTF-8 when flag bit 11 is set (invalid sequences become U+FFFD),
  // code page 437 otherwise; an Info-ZIP Unicode Path field (0x7075) whose CRC-32 matches
  // the raw name replaces it.
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0, uncompressed_size = 0;
  // Position of the local header in the file, data in front of the archive included.
  std::uint64_t local_header_offset = 0;

  bool is_directory() const;
};

class EntryReader;
class File;

// Why an archive's directory could not be read: its kind apart from its detail, for a
// caller that words the kinds its own way.
struct OpenFailure {
  enum class Kind {
    io,       // the file could not be read; the detail is the system's text
    invalid,  // the bytes are not an archive this reader takes
  };
  Kind kind = Kind::invalid;
  std::string detail;

  // The reader's own wording: "i/o error: " or "invalid Zip archive: ", then the detail.
  std::string text() const;
};

class Reader {
 public:
  // Opens the file and reads the end-of-central-directory record (tolerating data in front
  // of the archive and ZIP64 records) and the whole central directory. The failure's text
  // is OpenFailure::text().
  [[nodiscard]] static Result<Reader> open(const std::filesystem::path& archive);
  // The same for a file already open, which the reader keeps.
  [[nodiscard]] static Result<Reader> open(platform::InputFile archive);
  // The same as open(archive), with the failure's kind and detail apart.
  [[nodiscard]] static std::expected<Reader, OpenFailure> open_classified(
      const std::filesystem::path& archive);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  const std::vector<Entry>& entries() const;

  // Prepares one entry's data for reading. Refuses encrypted entries, methods other than
  // 0, 8, 9, 12, 14, 93 and 95, and a local header that disagrees with the central one.
  // `decoder_memory` bounds the window or dictionary memory its decoder may touch (the
  // default is the most any entry is allowed): an entry no larger than the bound cannot
  // touch more, while a larger one whose data asks for a larger window fails with an
  // "unsupported Zip archive: " text.
  [[nodiscard]] Result<EntryReader> open_entry(std::size_t index,
                                               std::uint64_t decoder_memory = kMaxDecoderMemory);

 private:
  struct State;
  explicit Reader(std::unique_ptr<State> state);
  static std::expected<Reader, OpenFailure> open_file(const std::shared_ptr<File>& file);
  std::unique_ptr<State> state_;
};

class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Fills up to out.size() bytes (out must not be empty); 0 means the entry ended and its
  // size and CRC-32 were verified against the central directory. Errors: "Invalid checksum",
  // "invalid Zip archive: " + detail, "i/o error: " + the system's text.
  [[nodiscard]] Result<std::size_t> read(std::span<std::byte> out);

 private:
  friend class Reader;
  struct State;
  explicit EntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The rules a name must meet besides the portable ones: none, or Windows' own.
enum class NameRules { portable, windows };
#ifdef _WIN32
inline constexpr NameRules kHostNameRules = NameRules::windows;
#else
inline constexpr NameRules kHostNameRules = NameRules::portable;
#endif

// The entry's enclosed form: none when the name contains U+0000, starts with a drive or UNC
// prefix or a separator, or climbs above its root with ".."; otherwise the name unchanged.
// "/" and "\" both separate. Under Windows' rules a component is also refused when Windows
// would read it as something else: a device (CON, NUL, COM1, ... with or without an
// extension), a name it trims (ending in a dot or a blank), or a stream ("a:b").
std::optional<std::string> safe_name(std::string_view decoded_name,
                                     NameRules rules = kHostNameRules);

}  // namespace mk::zip
