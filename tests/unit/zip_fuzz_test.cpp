// A deterministic mutation loop over real archives, run through the reader's fuzz target:
// every mutant must end in an answer (an entry's data or a failure text) without a crash,
// a sanitizer report or a hang. The sanitizer build is where this test earns its keep.

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/zip_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace mk::zip {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  for (const auto& file : fs::recursive_directory_iterator(MK_ZIP_CORPUS_DIR)) {
    if (file.is_regular_file() && file.path().extension() == ".zip" &&
        file.file_size() <= 16 * 1024) {
      out.push_back(test::read_file(file.path()));
    }
  }
  // Every method, made by 7-Zip from a small text, so that mutations reach each decoder.
  test::TempDir dir;
  std::string text;
  for (int i = 0; i < 300; ++i) text += "entry " + std::to_string(i * 7919 % 1000) + " data\n";
  test::write_file(dir.path() / "in" / "a.txt", text);
  test::write_file(dir.path() / "in" / "sub" / "b.txt", text.substr(0, 1000));
  for (const char* method : {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "XZ"}) {
    const auto archive = dir.path() / (std::string(method) + ".zip");
    const std::string command = "cd '" + (dir.path() / "in").string() +
                                "' && 7zz a -tzip -mm=" + method + " '" + archive.string() +
                                "' . >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) out.push_back(test::read_file(archive));
  }
  std::string zstd(ZSTD_compressBound(text.size()), '\0');
  zstd.resize(ZSTD_compress(zstd.data(), zstd.size(), text.data(), text.size(), 3));
  out.push_back(test::build_zip({{.name = "z", .plain = text, .data = zstd, .method = 93}},
                                {.zip64_end = true}));
  return out;
}

std::string mutate(const std::string& seed, std::mt19937& gen) {
  std::string m = seed;
  const int edits = 1 + static_cast<int>(gen() % 4);
  for (int e = 0; e < edits && !m.empty(); ++e) {
    const std::size_t at = gen() % m.size();
    switch (gen() % 6) {
      case 0:
        m[at] = static_cast<char>(m[at] ^ (1 << (gen() % 8)));
        break;
      case 1: {
        static constexpr unsigned char kValues[] = {0x00, 0xff, 0x7f, 0x80, 0x01, 0xfe};
        m[at] = static_cast<char>(kValues[gen() % std::size(kValues)]);
        break;
      }
      case 2:  // a saturated 16- or 32-bit field
        for (std::size_t i = at; i < std::min(m.size(), at + 2 + 2 * (gen() % 2)); ++i) {
          m[i] = '\xff';
        }
        break;
      case 3:
        m.resize(at);
        break;
      case 4:
        m.insert(at, m.substr(gen() % m.size(), 1 + gen() % 64));
        break;
      default:
        m.erase(at, 1 + gen() % 16);
        break;
    }
  }
  return m;
}

TEST(ZipFuzz, MutatedArchivesNeverCrashOrHang) {
  const std::vector<std::string> inputs = seeds();
  ASSERT_GT(inputs.size(), 100u);
  std::mt19937 gen(20240611);
  for (const std::string& seed : inputs) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
    for (int i = 0; i < 100; ++i) {
      const std::string m = mutate(seed, gen);
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
    }
  }
}

}  // namespace
}  // namespace mk::zip
