#include "archive/zip/reader.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>

#include "archive/zip/decoders.hpp"
#include "archive/zip/names.hpp"
#include "base/result.hpp"
#include "platform/fs.hpp"

namespace mk::zip {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxCommentSize = 0xffff;
constexpr std::uint16_t kFlagEncrypted = 1 << 0;
constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraUnicodePath = 0x7075;
constexpr std::size_t kInputBuffer = std::size_t{256} * 1024;

// What reading the archive's directory gives: the failure's kind apart from its detail.
template <typename T = void>
using Opened = std::expected<T, OpenFailure>;

std::unexpected<OpenFailure> bad_archive(std::string_view detail) {
  return std::unexpected(OpenFailure{OpenFailure::Kind::invalid, std::string(detail)});
}

std::unexpected<OpenFailure> unreadable(std::string_view system_text) {
  return std::unexpected(OpenFailure{OpenFailure::Kind::io, std::string(system_text)});
}

// An entry's own refusal, worded as the reader words every refusal.
Failure invalid(std::string_view detail) {
  return failure(OpenFailure{OpenFailure::Kind::invalid, std::string(detail)}.text());
}

std::uint16_t u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint64_t u64(const unsigned char* p) {
  return u32(p) | std::uint64_t{u32(p + 4)} << 32;
}

std::uint32_t crc_of(std::string_view bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// Calls `visit(id, data)` for each record of an extra field. Trailing bytes too short to
// form a record, or a record that claims more than is left, end the walk: some writers pad
// the field, and its known records have all been seen by then.
template <typename Visit>
void walk_extra(std::string_view extra, Visit visit) {
  auto p = reinterpret_cast<const unsigned char*>(extra.data());
  std::size_t pos = 0;
  while (extra.size() - pos >= 4) {
    const std::uint16_t id = u16(p + pos);
    const std::uint16_t size = u16(p + pos + 2);
    if (size > extra.size() - pos - 4) break;
    visit(id, extra.substr(pos + 4, size));
    pos += 4 + std::size_t{size};
  }
}

// The ZIP64 extended-information record holds, in this order, only those of the 32-bit
// fields that are saturated: uncompressed size, compressed size, local header offset.
struct Zip64Fields {
  std::uint64_t* uncompressed = nullptr;
  std::uint64_t* compressed = nullptr;
  std::uint64_t* offset = nullptr;
};

Opened<> apply_zip64(std::string_view extra, Zip64Fields fields) {
  std::string_view record;
  bool found = false;
  walk_extra(extra, [&](std::uint16_t id, std::string_view data) {
    if (id == kExtraZip64 && !found) {
      record = data;
      found = true;
    }
  });
  std::size_t pos = 0;
  for (std::uint64_t* field : {fields.uncompressed, fields.compressed, fields.offset}) {
    if (!field || *field != 0xffffffff) continue;
    if (!found || record.size() - pos < 8) return bad_archive("missing ZIP64 extended information");
    *field = u64(reinterpret_cast<const unsigned char*>(record.data()) + pos);
    pos += 8;
  }
  return {};
}

}  // namespace

// The archive file, shared by the reader and the entry being read.
class File {
 public:
  static Opened<std::shared_ptr<File>> open(const std::filesystem::path& p) {
    auto file = platform::InputFile::open(p);
    if (!file) return unreadable(file.error());
    return std::make_shared<File>(std::move(*file));
  }
  explicit File(platform::InputFile file) : file_(std::move(file)) {}

  std::uint64_t size() const { return file_.size(); }

  // Reads exactly out.size() bytes at `offset`; reaching the end of the file first is an
  // error of the archive, since every caller asks for bytes the archive says are there.
  Opened<> read_at(std::uint64_t offset, std::span<std::byte> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
      auto n = file_.read_at(offset + done, out.data() + done, out.size() - done);
      if (!n) return unreadable(n.error());
      if (*n == 0) return bad_archive("unexpected end of file");
      done += *n;
    }
    return {};
  }
  Opened<std::string> read_string(std::uint64_t offset, std::size_t n) const {
    std::string bytes(n, '\0');
    if (auto ok = read_at(offset, std::as_writable_bytes(std::span(bytes))); !ok) {
      return std::unexpected(ok.error());
    }
    return bytes;
  }

 private:
  platform::InputFile file_;
};

struct Reader::State {
  std::shared_ptr<File> file;
  std::vector<Entry> entries;
  std::vector<std::string> raw_names;  // as stored, for comparison with local headers
  std::uint64_t central_start = 0;     // entry data must end before it
  // Per entry: where the next entry's local header (or the central directory) begins.
  // An entry's header and data lie before it, so no byte is ever one entry's data and
  // another's as well.
  std::vector<std::uint64_t> ends;
};

struct EntryReader::State {
  std::shared_ptr<File> file;
  std::unique_ptr<Decoder> decoder;  // none for stored entries
  std::uint16_t method = 0;
  std::uint64_t position = 0;  // of the next compressed byte in the file
  std::uint64_t compressed_left = 0;
  std::uint64_t expected_size = 0;
  std::uint32_t expected_crc = 0;
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  std::vector<std::byte> buffer;
  std::size_t buffer_pos = 0, buffer_len = 0;
  bool stream_ended = false;
  bool done = false;
  std::optional<std::string> failed;

  Result<std::size_t> fail(std::string text) {
    failed = text;
    return failure(std::move(text));
  }
  Result<std::size_t> finish() {
    if (produced != expected_size) return fail("invalid Zip archive: entry size does not match");
    if (crc != expected_crc) return fail("Invalid checksum");
    done = true;
    return 0;
  }
  void account(std::span<const std::byte> bytes) {
    // Same polynomial as zlib's, several times faster on large blocks.
    crc = libdeflate_crc32(crc, bytes.data(), bytes.size());
    produced += bytes.size();
  }
  Result<std::size_t> read(std::span<std::byte> out);
};

namespace {

struct CentralLocation {
  std::uint64_t start = 0;  // in the file
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  std::uint64_t base = 0;  // bytes in front of the archive; offsets in it are relative to this
  bool zip64 = false;
};

// Interprets the end record at `pos`; finds the central directory it describes, at the
// offset it names or, when data was put in front of the archive, right before the end
// records.
Opened<CentralLocation> locate_central(const File& file, std::uint64_t pos,
                                       const unsigned char* end) {
  const std::uint16_t disk = u16(end + 4), central_disk = u16(end + 6);
  std::uint64_t count = u16(end + 10);
  std::uint64_t size = u32(end + 12);
  std::uint64_t offset = u32(end + 16);
  std::uint64_t central_end = pos;  // where the directory ought to stop
  bool zip64 = false;

  std::array<std::byte, kZip64EndSize> record{};
  std::optional<std::uint64_t> found;
  if (pos >= kZip64LocatorSize) {
    std::array<std::byte, kZip64LocatorSize> locator{};
    if (auto ok = file.read_at(pos - kZip64LocatorSize, locator); !ok) {
      return std::unexpected(ok.error());
    }
    auto lp = reinterpret_cast<const unsigned char*>(locator.data());
    if (u32(lp) == kZip64LocatorSig) {
      const std::uint64_t stated = u64(lp + 8);
      const std::uint64_t locator_pos = pos - kZip64LocatorSize;
      for (std::uint64_t candidate : {stated, locator_pos - kZip64EndSize}) {
        if (candidate > locator_pos || locator_pos - candidate < kZip64EndSize) continue;
        if (auto ok = file.read_at(candidate, record); !ok) return std::unexpected(ok.error());
        if (u32(reinterpret_cast<const unsigned char*>(record.data())) == kZip64EndSig) {
          found = candidate;
          break;
        }
      }
      // The locator's signature can be chance bytes at the end of the directory (a file
      // name, say); it only matters when the plain record defers to a ZIP64 one.
      const bool defers = count == 0xffff || size == 0xffffffff || offset == 0xffffffff;
      if (!found && defers) return bad_archive("ZIP64 end of central directory record not found");
    }
  }
  if (found) {
    auto rp = reinterpret_cast<const unsigned char*>(record.data());
    if (u32(rp + 16) != 0 || u32(rp + 20) != 0) {
      return bad_archive("archives split over several disks are not supported");
    }
    // Only the fields the plain record could not hold are taken from the ZIP64 one.
    if (count == 0xffff) count = u64(rp + 32);
    if (size == 0xffffffff) size = u64(rp + 40);
    if (offset == 0xffffffff) offset = u64(rp + 48);
    central_end = *found;
    zip64 = true;
  }
  if (!zip64 && (disk != 0 || central_disk != 0)) {
    return bad_archive("archives split over several disks are not supported");
  }
  if (size > central_end) return bad_archive("central directory size out of range");

  auto starts_central = [&](std::uint64_t at) -> Opened<bool> {
    if (size == 0) return count == 0;
    if (size < 4) return false;
    std::array<std::byte, 4> sig{};
    if (auto ok = file.read_at(at, sig); !ok) return std::unexpected(ok.error());
    return u32(reinterpret_cast<const unsigned char*>(sig.data())) == kCentralSig;
  };
  if (offset <= central_end - size) {
    auto at_offset = starts_central(offset);
    if (!at_offset) return std::unexpected(at_offset.error());
    if (*at_offset) return CentralLocation{offset, size, count, 0, zip64};
  }
  const std::uint64_t start = central_end - size;
  if (start > offset) {
    auto shifted = starts_central(start);
    if (!shifted) return std::unexpected(shifted.error());
    if (*shifted) return CentralLocation{start, size, count, start - offset, zip64};
  }
  return bad_archive("central directory not found");
}

Opened<CentralLocation> find_central(const File& file) {
  const std::uint64_t file_size = file.size();
  if (file_size < kEndSize) return bad_archive("end of central directory not found");
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxCommentSize));
  const std::uint64_t tail_pos = file_size - tail_size;
  std::vector<std::byte> tail(tail_size);
  if (auto ok = file.read_at(tail_pos, tail); !ok) return std::unexpected(ok.error());
  auto tp = reinterpret_cast<const unsigned char*>(tail.data());

  // The signature can also occur inside the archive comment (even a whole archive can), so
  // an end record whose comment reaches exactly to the end of the file is preferred, and
  // among those one whose directory sits where it says; failing that, the last one that
  // leads to a central directory (the file may carry junk after the archive).
  std::optional<OpenFailure> first_error;
  for (const bool exact : {true, false}) {
    std::optional<CentralLocation> shifted;
    for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
      if (u32(tp + i) != kEndSig) continue;
      const bool fits = i + kEndSize + u16(tp + i + 20) == tail_size;
      if (fits != exact) continue;
      auto location = locate_central(file, tail_pos + i, tp + i);
      if (!location) {
        if (!first_error) first_error = location.error();
      } else if (location->base == 0) {
        return location;
      } else if (!shifted) {
        shifted = *location;
      }
    }
    if (shifted) return *shifted;
  }
  return std::unexpected(first_error.value_or(
      OpenFailure{OpenFailure::Kind::invalid, "end of central directory not found"}));
}

Opened<> parse_central(const std::string& central, const CentralLocation& where,
                       std::vector<Entry>& entries, std::vector<std::string>& raw_names) {
  auto p = reinterpret_cast<const unsigned char*>(central.data());
  std::size_t pos = 0;
  while (pos < central.size()) {
    if (central.size() - pos < kCentralSize || u32(p + pos) != kCentralSig) {
      return bad_archive("bad central directory record");
    }
    const unsigned char* h = p + pos;
    Entry entry;
    entry.flags = u16(h + 8);
    entry.method = u16(h + 10);
    entry.crc32 = u32(h + 16);
    entry.compressed_size = u32(h + 20);
    entry.uncompressed_size = u32(h + 24);
    const std::size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
    std::uint64_t offset = u32(h + 42);
    if (central.size() - pos - kCentralSize < name_len + extra_len + comment_len) {
      return bad_archive("central directory record overruns the directory");
    }
    const std::string_view raw_name(central.data() + pos + kCentralSize, name_len);
    const std::string_view extra(central.data() + pos + kCentralSize + name_len, extra_len);
    pos += kCentralSize + name_len + extra_len + comment_len;

    if (auto ok = apply_zip64(extra, {&entry.uncompressed_size, &entry.compressed_size, &offset});
        !ok) {
      return ok;
    }
    if (offset > UINT64_MAX - where.base) return bad_archive("local header offset out of range");
    entry.local_header_offset = offset + where.base;

    entry.name = entry.flags & kFlagUtf8 ? decode_utf8_lossy(raw_name) : decode_cp437(raw_name);
    std::optional<std::string> mismatch;
    walk_extra(extra, [&](std::uint16_t id, std::string_view data) {
      // Version 1 is the only one defined; a field too short for its header says nothing.
      if (id != kExtraUnicodePath || data.size() < 5 || data[0] != 1) return;
      const auto stated = u32(reinterpret_cast<const unsigned char*>(data.data()) + 1);
      if (stated != crc_of(raw_name)) {
        mismatch = "Unicode Path extra field does not match the entry name";
        return;
      }
      entry.name = decode_utf8_lossy(data.substr(5));
    });
    if (mismatch) return bad_archive(*mismatch);

    entries.push_back(std::move(entry));
    raw_names.emplace_back(raw_name);
  }
  // The 16-bit count of a plain end record wraps for very large archives.
  const std::uint64_t found = entries.size();
  if (where.zip64 ? found != where.count : (found & 0xffff) != where.count) {
    return bad_archive("central directory entry count does not match");
  }
  return {};
}

// Where each entry's room ends: the next local header in the file, or the central
// directory. Refuses an archive whose entries share or overlap their room, as an entry's
// data that runs on into the next entry would be decoded once for each (a few kilobytes
// that unpack to gigabytes). The local header's name and extra fields are not known
// here; open_entry checks the exact end.
Opened<std::vector<std::uint64_t>> entry_ends(const std::vector<Entry>& entries,
                                              std::uint64_t central_start) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, {}, [&](std::size_t i) { return entries[i].local_header_offset; });
  std::vector<std::uint64_t> ends(entries.size(), central_start);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Entry& entry = entries[order[k]];
    const std::uint64_t end =
        k + 1 < order.size() ? entries[order[k + 1]].local_header_offset : central_start;
    ends[order[k]] = end;
    // Beyond the central directory: open_entry refuses it on its own terms.
    if (entry.local_header_offset >= central_start) continue;
    const std::uint64_t room = end - entry.local_header_offset;
    if (room < kLocalSize || room - kLocalSize < entry.compressed_size) {
      if (k + 1 == order.size()) return bad_archive("entry data out of range");
      return bad_archive("overlapping entries (" + entry.name + ")");
    }
  }
  return ends;
}

}  // namespace

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

std::string OpenFailure::text() const {
  return (kind == Kind::io ? "i/o error: " : "invalid Zip archive: ") + detail;
}

Result<Reader> Reader::open(const std::filesystem::path& archive) {
  auto reader = open_classified(archive);
  if (!reader) return failure(reader.error().text());
  return std::move(*reader);
}

Result<Reader> Reader::open(platform::InputFile archive) {
  auto reader = open_file(std::make_shared<File>(std::move(archive)));
  if (!reader) return failure(reader.error().text());
  return std::move(*reader);
}

std::expected<Reader, OpenFailure> Reader::open_classified(const std::filesystem::path& archive) {
  auto file = File::open(archive);
  if (!file) return std::unexpected(file.error());
  return open_file(*file);
}

std::expected<Reader, OpenFailure> Reader::open_file(const std::shared_ptr<File>& file) {
  auto location = find_central(*file);
  if (!location) return std::unexpected(location.error());

  auto state = std::make_unique<State>();
  state->file = file;
  state->central_start = location->start;
  // The size was checked against the file, so this allocation is bounded by it.
  auto central = file->read_string(location->start, static_cast<std::size_t>(location->size));
  if (!central) return std::unexpected(central.error());
  state->entries.reserve(std::min<std::uint64_t>(location->count, central->size() / kCentralSize));
  if (auto ok = parse_central(*central, *location, state->entries, state->raw_names); !ok) {
    return std::unexpected(ok.error());
  }
  auto ends = entry_ends(state->entries, state->central_start);
  if (!ends) return std::unexpected(ends.error());
  state->ends = std::move(*ends);
  return Reader(std::move(state));
}

const std::vector<Entry>& Reader::entries() const {
  return state_->entries;
}

Result<EntryReader> Reader::open_entry(std::size_t index, std::uint64_t decoder_memory) {
  if (index >= state_->entries.size()) return invalid("no such entry");
  const Entry& entry = state_->entries[index];
  if (entry.flags & kFlagEncrypted) {
    return failure("unsupported Zip archive: Password required to decrypt file");
  }
  switch (entry.method) {
    case 0:
    case 8:
    case 9:
    case 12:
    case 14:
    case 93:
    case 95:
      break;
    default:
      return failure("unsupported Zip archive: Compression method not supported");
  }

  const File& file = *state_->file;
  const std::uint64_t limit = state_->central_start;
  const std::uint64_t at = entry.local_header_offset;
  if (at > limit || limit - at < kLocalSize) return invalid("local header offset out of range");
  std::array<std::byte, kLocalSize> header{};
  if (auto ok = file.read_at(at, header); !ok) return failure(ok.error().text());
  auto h = reinterpret_cast<const unsigned char*>(header.data());
  if (u32(h) != kLocalSig) return invalid("local header not found");
  const std::uint16_t flags = u16(h + 6);
  const std::size_t name_len = u16(h + 26), extra_len = u16(h + 28);
  if (limit - at - kLocalSize < name_len + extra_len) return invalid("local header out of range");
  auto tail = file.read_string(at + kLocalSize, name_len + extra_len);
  if (!tail) return failure(tail.error().text());
  const std::string_view local_name = std::string_view(*tail).substr(0, name_len);
  const std::string_view local_extra = std::string_view(*tail).substr(name_len);

  if (u16(h + 8) != entry.method) return invalid("local header method does not match");
  if ((flags & kFlagEncrypted) != 0) return invalid("local header flags do not match");
  if (local_name != state_->raw_names[index]) return invalid("local header name does not match");
  // Without a data descriptor the local header carries the real CRC-32 and sizes.
  if (!(flags & kFlagDataDescriptor)) {
    std::uint64_t compressed = u32(h + 18), uncompressed = u32(h + 22);
    if (auto ok = apply_zip64(local_extra, {&uncompressed, &compressed, nullptr}); !ok) {
      return failure(ok.error().text());
    }
    if (u32(h + 14) != entry.crc32) return invalid("local header CRC-32 does not match");
    if (compressed != entry.compressed_size || uncompressed != entry.uncompressed_size) {
      return invalid("local header sizes do not match");
    }
  }
  const std::uint64_t data = at + kLocalSize + name_len + extra_len;
  if (limit - data < entry.compressed_size) return invalid("entry data out of range");
  if (state_->ends[index] < data || state_->ends[index] - data < entry.compressed_size) {
    return invalid("overlapping entries (" + entry.name + ")");
  }
  if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size) {
    return invalid("stored entry sizes do not match");
  }

  auto state = std::make_unique<EntryReader::State>();
  state->file = state_->file;
  state->position = data;
  state->compressed_left = entry.compressed_size;
  state->expected_size = entry.uncompressed_size;
  state->expected_crc = entry.crc32;
  state->method = entry.method;
  if (entry.method != 0) {
    // A decoder touches no more of its window than the entry fills, so only an entry larger
    // than the bound is held to it.
    const std::uint64_t window = entry.uncompressed_size <= decoder_memory
                                     ? kMaxDecoderMemory
                                     : std::min(decoder_memory, kMaxDecoderMemory);
    auto decoder = make_decoder(entry.method, entry.uncompressed_size, window);
    if (!decoder) return failure(decoder.error());
    state->decoder = std::move(*decoder);
    state->buffer.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(kInputBuffer, entry.compressed_size)));
  }
  return EntryReader(std::move(state));
}

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

Result<std::size_t> EntryReader::read(std::span<std::byte> out) {
  return state_->read(out);
}

Result<std::size_t> EntryReader::State::read(std::span<std::byte> out) {
  if (failed) return failure(*failed);
  if (done) return 0;
  if (out.empty()) return fail("i/o error: empty read buffer");

  if (!decoder) {
    if (produced == expected_size) return finish();
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), expected_size - produced));
    if (auto ok = file->read_at(position, out.first(n)); !ok) return fail(ok.error().text());
    position += n;
    account(out.first(n));
    return n;
  }

  std::array<std::byte, 1> probe{};
  for (;;) {
    if (stream_ended) return finish();
    if (buffer_pos == buffer_len && compressed_left > 0) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), compressed_left));
      if (auto ok = file->read_at(position, std::span(buffer).first(n)); !ok)
        return fail(ok.error().text());
      position += n;
      compressed_left -= n;
      buffer_pos = 0;
      buffer_len = n;
    }
    const auto input =
        std::span<const std::byte>(buffer).subspan(buffer_pos, buffer_len - buffer_pos);
    const bool input_ended = compressed_left == 0;
    // Output never goes past the recorded size; once there, a one-byte probe tells a stream
    // that is about to end from one that holds more data than recorded.
    const bool at_size = produced == expected_size;
    const std::span<std::byte> target =
        at_size ? std::span<std::byte>(probe)
                : out.first(static_cast<std::size_t>(
                      std::min<std::uint64_t>(out.size(), expected_size - produced)));
    auto step = decoder->run(input, input_ended, target);
    if (!step) return fail(step.error());
    buffer_pos += step->consumed;
    stream_ended = step->finished;
    if (step->produced > 0) {
      if (at_size) return fail("invalid Zip archive: entry is larger than its recorded size");
      account(target.first(step->produced));
      return step->produced;
    }
    if (step->finished) continue;
    if (step->consumed == 0) {
      if (input.empty() && input_ended) {
        return fail("invalid Zip archive: unexpected end of compressed data");
      }
      if (!input.empty()) return fail("invalid Zip archive: compressed data does not progress");
    }
  }
}

}  // namespace mk::zip
