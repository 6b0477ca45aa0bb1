/*
 * Decodes Base64-wrapped minisign key and signature files into fixed-size arrays and checks
 * Ed25519 signatures with libsodium. Parsing looks at form alone; nothing is proven until
 * signed_comment() or Verifier::finish() has run. For a download the path is to parse both files,
 * feed the bytes to a Verifier in pieces and call finish(), which checks the global signature over
 * the comment first and the signature over the BLAKE2b-512 hash second. verify() takes the same
 * path for bytes already in memory.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace mk::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A comment line longer than this is not from a signature file.
constexpr std::size_t kMaxLine = 8192;

// The header holds the libsodium state as 384 raw bytes, as it does not include sodium.h. A
// library whose state is larger stops the build here instead of writing past state_.
static_assert(sizeof(crypto_generichash_state) <= 384);

// The static local runs sodium_init() once, even when several threads arrive together, and
// remembers the outcome for the life of the process. sodium_init() returns 1 when the library was
// already started, so the test is >= 0 rather than == 0.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Four characters give three bytes, and the extra 3 covers an incomplete last group and keeps the
// buffer non-empty for empty text. A 42-byte key is 56 characters, so the buffer starts at 56 / 4
// * 3 + 3 = 45 bytes and is then cut to the decoded length.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // The null ignore list means that a space or line break inside the text is not skipped. Because
  // `end` is passed, libsodium reports where it stopped instead of failing on trailing characters,
  // so the comparison with the end of the text is what rejects them.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a decoded file; a final line break is optional, "\r\n" is accepted.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so the decoded file must outlive them. "a\r\nb\n" gives "a" and
  // "b", while "a\n\n" gives "a" and an empty line, which counts towards the line totals the
  // parsers demand.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the last line
    // would be pushed forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::string> decode_file(std::string_view base64_file, std::string_view what) {
  // Only whitespace around the whole text is forgiven, since base64_decode() accepts none.
  const std::string_view text = trim(base64_file);
  if (text.empty()) return failure("the " + std::string(what) + " is empty");
  auto bytes = base64_decode(text);
  if (!bytes) return failure("the " + std::string(what) + " is not valid Base64");
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_file(base64_file, "update public key");
  if (!file) return failure(file.error());
  const auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return failure(std::string(
        "the update public key is not a minisign public key (a comment line and a key line)"));
  }
  auto key = base64_decode(lines[1]);
  if (!key) return failure("the update public key's key line is not valid Base64");
  // Two algorithm letters, an 8-byte key id and a 32-byte Ed25519 key. The exact size makes the
  // fixed offsets 2 and 10 below stay in range.
  if (key->size() != 2 + 8 + 32) {
    return failure("the update public key has " + std::to_string(key->size()) +
                   " bytes instead of 42");
  }
  if ((*key)[0] != 'E' || (*key)[1] != 'd') {
    return failure("the update public key is not an Ed25519 minisign key");
  }
  PublicKey out;
  std::copy_n(key->begin() + 2, 8, out.key_id.begin());
  std::copy_n(key->begin() + 10, 32, out.key.begin());
  return out;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = decode_file(base64_file, "signature");
  if (!file) return failure(file.error());
  const auto lines = split_lines(*file);
  if (lines.size() != 4) {
    return failure(std::string("the signature is not a minisign signature file (") +
                   std::to_string(lines.size()) + " lines instead of 4)");
  }
  if (!lines[0].starts_with(kUntrustedPrefix) || lines[0].size() > kMaxLine) {
    return failure("the signature's first line is not an untrusted comment");
  }
  if (!lines[2].starts_with(kTrustedPrefix) || lines[2].size() > kMaxLine) {
    return failure("the signature's third line is not a trusted comment");
  }
  auto sig = base64_decode(lines[1]);
  if (!sig) return failure("the signature line is not valid Base64");
  if (sig->size() != 2 + 8 + 64) {
    return failure("the signature line has " + std::to_string(sig->size()) +
                   " bytes instead of 74");
  }
  Signature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    // A legacy signature still parses; signed_comment() is where it is refused, with a message of
    // its own.
    out.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else {
    return failure("the signature uses an unknown algorithm");
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // The global signature covers the comment without its prefix, so the prefix is cut off here. The
  // text is copied because `lines` points into `file`, which ends with this function.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  // This line is the bare 64-byte signature, with no algorithm letters or key id in front.
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    return failure("the signature's global signature line is not valid");
  }
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

Result<std::string> signed_comment(const PublicKey& key, const Signature& signature) {
  if (!sodium_ready()) return failure("the crypto library could not start");
  // The ids only say which key the signature claims, and comparing them gives a clearer message
  // than a failed verification. The proof is the Ed25519 check below.
  if (signature.key_id != key.key_id) return failure("the signature was made with another key");
  if (!signature.prehashed) {
    return failure("the signature is a legacy one (minisign -l), which is not accepted");
  }
  // The signed message is the 64 raw signature bytes followed directly by the comment. This ties
  // the comment to this one signature, so a comment taken from another signature file fails.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return failure("the signature's trusted comment has been altered");
  }
  return signature.trusted_comment;
}

// Starts an unkeyed hash with 64 bytes of output; finish() must ask for the same length. If the
// library could not start, signed_comment() reports it, and Verifier::finish() calls that before
// using the hash.
Hasher::Hasher() {
  (void)sodium_ready();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

Hasher::~Hasher() {
  sodium_memzero(state_, sizeof state_);
}

void Hasher::update(std::string_view bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Hasher::Hash Hasher::finish() {
  static_assert(std::tuple_size_v<Hash> == crypto_generichash_BYTES_MAX);
  Hash hash{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), hash.data(),
                           hash.size());
  return hash;
}

Verifier::Verifier(const PublicKey& key, const Signature& signature)
    : signature_(signature), key_(key) {}

Result<Hasher::Hash> Verifier::finish() {
  // The comment's own check again: a Verifier may be used without signed_comment().
  if (auto comment = signed_comment(key_, signature_); !comment) return failure(comment.error());
  // The message verified next is the 64-byte hash, not the file. That holds only for prehashed
  // signatures, which signed_comment() has just made sure of.
  const Hasher::Hash hash = hasher_.finish();
  if (crypto_sign_verify_detached(signature_.signature.data(), hash.data(), hash.size(),
                                  key_.key.data()) != 0) {
    return failure("the signature does not match the file");
  }
  return hash;
}

Result<> verify(const PublicKey& key, const Signature& signature, std::string_view bytes) {
  Verifier verifier(key, signature);
  verifier.update(bytes);
  if (auto checked = verifier.finish(); !checked) return failure(checked.error());
  return {};
}

}  // namespace mk::updater
