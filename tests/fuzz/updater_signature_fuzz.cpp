// libFuzzer target for the minisign parsers (scripts/fuzz.sh): the input is the
// content of a signature file (or, when it starts with "untrusted comment: minisign public
// key", of a public-key file); the parsers receive it Base64-encoded, as the manifest and
// the configuration carry them. Parsed signatures are verified against a fixed key.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/base64.hpp"
#include "updater/minisign.hpp"

namespace {

using mk::test::base64;

// A key whose id matches the seeds' signatures is not needed: a signature that
// parses is taken through the whole check with the id forced equal.
mk::updater::PublicKey fixed_key() {
  mk::updater::PublicKey key;
  for (std::size_t i = 0; i < key.key.size(); ++i) key.key[i] = static_cast<std::uint8_t>(i * 37);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string encoded = base64(input);
  if (input.starts_with("untrusted comment: minisign public key")) {
    auto key = mk::updater::parse_public_key(encoded);
    if (!key && key.error().empty()) std::abort();
    return 0;
  }
  auto signature = mk::updater::parse_signature(encoded);
  if (!signature) {
    if (signature.error().empty()) std::abort();
    return 0;
  }
  mk::updater::PublicKey key = fixed_key();
  key.key_id = signature->key_id;
  auto verified = mk::updater::verify(key, *signature, input);
  if (!verified && verified.error().empty()) std::abort();
  // Also the raw text, which is not Base64 unless by chance.
  (void)mk::updater::parse_signature(input);
  return 0;
}
