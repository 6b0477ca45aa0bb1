/*
 * Turns a request path into a complete answer: it decodes the path, finds an entry through a
 * series of fallbacks, decompresses it and picks a content type. For HTML it also writes nonces
 * into the text and lists the same nonces in the Content-Security-Policy. Body and policy must
 * therefore come from the same serve call, or the browser blocks the page's scripts and styles.
 * Serving changes neither the table nor the configured policy.
 */
#include "shell/asset_server.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/result.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/random.hpp"

namespace mk::shell {
namespace {

// The asset's bytes, or why they cannot be had: a table entry that does not
// decode to its end is a fault of the build, not a shorter file.
Result<std::string> decompress(std::string_view packed) {
  std::string out;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return failure("cannot start the Brotli decoder");
  std::array<std::uint8_t, std::size_t{64} * 1024> block{};
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  std::size_t available_in = packed.size();
  // Each turn offers the decoder the whole block again, while next_in and available_in keep their
  // place in the input. A file of 100000 bytes needs at least two turns, as one yields at most
  // 65536.
  for (;;) {
    std::uint8_t* next_out = block.data();
    std::size_t available_out = block.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is examined, because the last bytes arrive together with the
    // success code.
    out.append(reinterpret_cast<const char*>(block.data()), block.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return failure("Brotli data continues past its end");
        return out;
      // All the input was offered from the start, so a wish for more means that the data is cut
      // short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return failure("Brotli data ends early");
      case BROTLI_DECODER_RESULT_ERROR:
        break;
    }
    return failure(std::string("Brotli data is corrupt: ") +
                   BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

// Eight random bytes written as a decimal number of at most 20 digits. Digits need no escaping,
// neither in an HTML attribute nor in the policy header.
std::string fresh_nonce() {
  std::array<std::byte, 8> bytes{};
  // The OS source does not fail on a working system; should it, the nonce is
  // still unique per response because it is never reused.
  if (!platform::secure_random(bytes)) std::abort();
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return std::to_string(value);
}

// Replaces every placeholder with its own fresh nonce; returns the nonces used.
std::vector<std::string> fill_nonces(std::string& text, std::string_view placeholder) {
  std::vector<std::string> nonces;
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at)) {
    nonces.push_back(fresh_nonce());
    text.replace(at, placeholder.size(), nonces.back());
    // The search goes on behind the inserted nonce, so inserted text is not scanned again.
    at += nonces.back().size();
  }
  return nonces;
}

void add_sources(std::vector<CspDirective>& policy, const std::string& directive,
                 const std::vector<std::string>& nonces, std::span<const std::string_view> hashes) {
  // With nothing to add the policy stays as it is. Creating the directive anyway would end its
  // fallback to default-src.
  if (nonces.empty() && hashes.empty()) return;
  auto found = std::find_if(policy.begin(), policy.end(),
                            [&](const CspDirective& d) { return d.first == directive; });
  if (found == policy.end()) {
    policy.emplace_back(directive, std::vector<std::string>{});
    // The insertion may have moved the vector's elements, so the iterator is taken anew.
    found = std::prev(policy.end());
  }
  auto& sources = found->second;
  // A directive of its own no longer inherits from default-src, so the page's own origin has to be
  // named. A missing script-src with the nonce 42 becomes "script-src 'self' 'nonce-42'".
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.emplace_back("'self'");
  }
  for (const std::string& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
  for (std::string_view hash : hashes) sources.emplace_back(hash);
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.ends_with(tail);
}

// The key's extension decides first, with case counting; only a key with no known extension is
// judged by its opening bytes. Content that matches neither is sent as plain binary.
std::string content_type(std::string_view key, std::string_view body) {
  struct Known {
    std::string_view extension, type;
  };
  static constexpr Known kKnown[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
      {".txt", "text/plain"},        {".webp", "image/webp"},    {".jpg", "image/jpeg"},
  };
  for (const Known& k : kKnown) {
    if (ends_with(key, k.extension)) return std::string(k.type);
  }
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (body.starts_with("<svg") || body.starts_with("<?xml")) return "image/svg+xml";
  if (body.starts_with("<!doctype html") || body.starts_with("<!DOCTYPE html")) return "text/html";
  return "application/octet-stream";
}

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string as_utf8(std::string_view bytes);

}  // namespace

// Directives keep their order, and one without sources is written as its bare name.
std::string policy_text(const std::vector<CspDirective>& policy) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const std::string& source : sources) out += " " + source;
  }
  return out;
}

// The table is kept by reference and must outlive the server; the policy is the server's own.
AssetServer::AssetServer(const AssetTable& table, std::vector<CspDirective> policy)
    : table_(table), policy_(std::move(policy)) {}

const Asset* AssetServer::resolve(const std::string& path) const {
  auto find = [&](const std::string& key) -> const Asset* {
    for (const Asset& asset : table_.entries) {
      if (asset.key == key) return &asset;
    }
    return nullptr;
  };
  // The first hit wins. For "docs/a" the keys tried are /docs/a, /docs/a.html, /docs/a/index.html
  // and /index.html, so an unknown path is answered with the main page.
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (const Asset* asset = find(key)) return asset;
  }
  return nullptr;
}

ServedFile AssetServer::serve(std::string_view request_path) const {
  std::string_view trimmed = request_path;
  // One slash at the end goes before decoding and one at the start after it, because resolve adds
  // its own: "/docs/" becomes "docs", and "/" becomes empty and then index.html.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const Asset* asset = resolve(path);
  // Reached only when the table has no /index.html, the last fallback.
  if (asset == nullptr) {
    ServedFile missing;
    missing.status = 404;
    missing.content_type = "text/plain";
    return missing;
  }

  ServedFile file;
  file.key = std::string(asset->key);
  auto body = decompress(asset->brotli);
  if (!body) {
    file.status = 500;
    file.content_type = "text/plain";
    file.body = "cannot serve " + file.key + ": " + body.error();
    return file;
  }
  file.body = std::move(*body);
  file.content_type = content_type(asset->key, file.body);
  // The entry's key is tested, not the request, since a path without an extension may have led to
  // an HTML page.
  if (asset->key.ends_with(".html")) {
    file.body = as_utf8(file.body);
    // A copy, so that the nonces of one answer do not pile up in the next one's policy.
    std::vector<CspDirective> policy = policy_;
    const auto script_nonces = fill_nonces(file.body, "__PAGE_SCRIPT_NONCE__");
    // The table's script hashes are added even when the page has no script placeholder; styles
    // have nonces alone.
    add_sources(policy, "script-src", script_nonces, table_.script_hashes);
    const auto style_nonces = fill_nonces(file.body, "__PAGE_STYLE_NONCE__");
    add_sources(policy, "style-src", style_nonces, {});
    // Whatever the configuration says: no other document may frame the page, no form
    // may send it elsewhere, no <base> may move where its relative addresses point.
    for (const char* directive : {"frame-ancestors", "form-action", "base-uri"}) {
      // The configured directive is removed first because browsers heed only the first of two with
      // the same name. None of these three falls back to default-src, so each must be written out.
      std::erase_if(policy, [&](const CspDirective& d) { return d.first == directive; });
      policy.emplace_back(directive, std::vector<std::string>{"'none'"});
    }
    file.content_security_policy = policy_text(policy);
  }
  return file;
}

namespace {

std::string as_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t next = pos;
    // On success next stands behind one whole sequence, which is copied unchanged. On failure only
    // one byte is skipped, so each stray byte gets its own replacement: "a", FF, FE, "b" gives two
    // between the letters.
    if (decode_utf8(bytes, next)) {
      out.append(bytes.substr(pos, next - pos));
      pos = next;
    } else {
      out += "\xEF\xBF\xBD";
      ++pos;
    }
  }
  return out;
}

}  // namespace
}  // namespace mk::shell
