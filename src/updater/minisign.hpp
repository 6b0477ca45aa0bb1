#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mk::updater {

// A minisign public key, given as the Base64 of the whole public-key file
// (its untrusted comment line and its key line).
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature, given as the Base64 of the whole .minisig file.
struct Signature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 hash; "Ed": over the bytes themselves
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view base64_file);
[[nodiscard]] Result<Signature> parse_signature(std::string_view base64_file);

// What a signature says of the file before the file is at hand: made with `key`, of the
// prehashed kind, and its trusted comment written by the key's holder (the global
// signature). The comment on success. Legacy signatures (over the bytes themselves,
// minisign -l) are refused: checking one means holding the whole file in memory, and
// every release is signed prehashed, minisign's default.
[[nodiscard]] Result<std::string> signed_comment(const PublicKey& key, const Signature& signature);

// The hash a prehashed signature signs (BLAKE2b-512), of bytes that arrive in pieces.
class Hasher {
 public:
  using Hash = std::array<std::uint8_t, 64>;
  Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher();

  void update(std::string_view bytes);
  // The hash of every byte given; the hasher is spent.
  [[nodiscard]] Hash finish();

 private:
  alignas(64) unsigned char state_[384];  // crypto_generichash_state
};

// Checks a prehashed signature against bytes that arrive in pieces, in constant memory.
class Verifier {
 public:
  Verifier(const PublicKey& key, const Signature& signature);

  void update(std::string_view bytes) { hasher_.update(bytes); }
  // Whether the bytes given so far are the signed file, unaltered, signed with the key;
  // on success, their hash, which stands for them from then on.
  [[nodiscard]] Result<Hasher::Hash> finish();

 private:
  Hasher hasher_;
  Signature signature_;
  PublicKey key_;
};

// The whole check for bytes held in memory.
[[nodiscard]] Result<> verify(const PublicKey& key, const Signature& signature,
                              std::string_view bytes);

}  // namespace mk::updater
