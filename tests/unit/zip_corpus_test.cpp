/*
 * Holds the zip reader to a table of outcomes, expected.json, kept in the same folder as the
 * archives. One test compares the archive names on disk with the table's keys; the other opens the
 * archive of each row and compares the open failure, or the entries by position. For each entry it
 * checks the name, then streams the data through read_hashed and compares size and SHA-256, or the
 * error text. Names that safe_name accepts must also resolve inside a made-up target folder.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "archive/zip/reader.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace mk::zip {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = MK_ZIP_CORPUS_DIR;

struct Content {
  std::uint64_t size = 0;
  std::string sha256;
};

// Adds up the bytes that the reader really delivers, so the size compared later does not come from
// the archive's own headers.
Result<Content> read_hashed(Reader& reader, std::size_t index) {
  auto entry = reader.open_entry(index);
  if (!entry) return failure(entry.error());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<std::byte> buffer(65536);
  Content content;
  for (;;) {
    auto n = entry->read(buffer);
    if (!n) {
      EVP_MD_CTX_free(ctx);
      return failure(n.error());
    }
    // Zero bytes means the end of the entry; a failed read has already returned above.
    if (*n == 0) break;
    EVP_DigestUpdate(ctx, buffer.data(), *n);
    content.size += *n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < length; ++i) {
    // High four bits first, in lower case: 0xa5 becomes "a5". The table's digests are compared as
    // text, so they need the same form.
    content.sha256 += kHex[digest[i] >> 4];
    content.sha256 += kHex[digest[i] & 15];
  }
  return content;
}

Json expected_table() {
  std::ifstream in(kCorpus / "expected.json");
  return Json::parse(in);
}

// A safe name, resolved the way the file system will, must stay inside the target folder.
bool stays_inside(const std::string& safe) {
  std::string slashed = safe;
  // Backslashes count as separators on every host, so "..\x" is judged as a climb out of the
  // folder.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const fs::path root = "/target";
  // Works on the text alone, without touching the disk: "a/../../x" becomes "/x", which is "../x"
  // relative to the root.
  const fs::path resolved = (root / slashed).lexically_normal();
  const auto rel = resolved.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

TEST(ZipCorpus, EveryArchiveHasARecordedOutcome) {
  const Json table = expected_table();
  std::set<std::string> on_disk;
  for (const auto& file : fs::recursive_directory_iterator(kCorpus)) {
    const std::string ext = file.path().extension().string();
    if (file.is_regular_file() && (ext == ".zip" || ext == ".notzip")) {
      // Forward slashes on every platform, to match the table's keys.
      on_disk.insert(file.path().lexically_relative(kCorpus).generic_string());
    }
  }
  std::set<std::string> recorded;
  for (const auto& [name, row] : table.items()) recorded.insert(name);
  EXPECT_EQ(on_disk, recorded);
}

TEST(ZipCorpus, EachArchiveEndsAsDecided) {
  const Json table = expected_table();
  for (const auto& [archive, row] : table.items()) {
    SCOPED_TRACE(archive);
    auto reader = Reader::open(kCorpus / archive);
    if (row.contains("open")) {
      ASSERT_FALSE(reader) << "opened, expected a failure";
      // The table holds only the start of the message; rfind from position 0 returning 0 means
      // "begins with".
      EXPECT_EQ(reader.error().rfind(row["open"].get<std::string>(), 0), 0u) << reader.error();
      continue;
    }
    if (!reader) {
      ADD_FAILURE() << "refused when opened: " << reader.error();
      continue;
    }
    const Json& entries = row["entries"];
    // Must stop the test on a mismatch, because the loop indexes the reader's entries by the
    // table's count.
    ASSERT_EQ(reader->entries().size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Json& want = entries[i];
      const Entry& entry = reader->entries()[i];
      EXPECT_EQ(entry.name, want["name"].get<std::string>()) << "entry " << i;
      if (const auto safe = safe_name(entry.name)) {
        EXPECT_TRUE(stays_inside(*safe)) << entry.name;
      }
      auto got = read_hashed(*reader, i);
      if (want.contains("error")) {
        const std::string expected = want["error"];
        ASSERT_FALSE(got) << entry.name << " read, expected " << expected;
        // An expected text ending in ": " is a prefix with free detail after it; other texts must
        // match whole.
        if (expected.ends_with(": ")) {
          EXPECT_EQ(got.error().rfind(expected, 0), 0u) << entry.name << ": " << got.error();
        } else {
          EXPECT_EQ(got.error(), expected) << entry.name;
        }
      } else {
        ASSERT_TRUE(got) << entry.name << ": " << got.error();
        EXPECT_EQ(got->size, want["size"].get<std::uint64_t>()) << entry.name;
        EXPECT_EQ(got->sha256, want["sha256"].get<std::string>()) << entry.name;
      }
    }
  }
}

}  // namespace
}  // namespace mk::zip
