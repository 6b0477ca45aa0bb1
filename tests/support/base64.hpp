#pragma once

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace mk::test {

// Base64 with padding, as minisign writes keys and signatures.
inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The bytes of padded Base64; empty when the text is not Base64.
inline std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

// A minisign public key file's key id as its comment names it ("untrusted comment:
// minisign public key 4A2C…"): a hexadecimal number, written without leading zeros, so
// the file's length differs from key to key. 0 when the comment names none.
inline std::uint64_t commented_key_id(std::string_view public_key_file) {
  const std::string_view marker = "minisign public key ";
  const std::size_t at = public_key_file.find(marker);
  if (at == std::string_view::npos) return 0;
  const std::string hex(public_key_file.substr(at + marker.size(), 16));
  return std::strtoull(hex.c_str(), nullptr, 16);
}

// The key id the way minisign prints it: its eight bytes read as a little-endian number.
template <typename Key>
std::uint64_t key_id_number(const Key& key) {
  std::uint64_t id = 0;
  for (std::size_t i = key.key_id.size(); i-- > 0;) id = (id << 8) | key.key_id[i];
  return id;
}

}  // namespace mk::test
