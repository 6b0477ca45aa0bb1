/*
 * Keeps accounts and sessions in two maps under one mutex and hands out copies of what they hold.
 * create() hashes the password and fills the store through reset(). sign_in() then issues a random
 * token, and find(), refresh() and sign_out() reach the session through token_key() of that token.
 * A session holds only an account id, so view() joins it with the account as it is at that moment.
 */
#include "store.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

#include "base/result.hpp"
#include "base/text.hpp"

namespace mk::devserver {
namespace {

// Counted from sign-in, or from the latest refresh().
constexpr auto kSessionLife = std::chrono::hours(24 * 7);
constexpr const char* kDemoId = "demo";

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, hence the unsigned char parameter.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // 32 bytes make 43 characters without padding, and the macro adds one for the terminating NUL:
  // 44. The resize below drops that NUL, which would otherwise become part of the token and its
  // hash.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.find('\0'));
  return out;
}

// Sessions are looked up by a hash of their token, so that the table itself
// holds nothing a reader could present as a credential.
std::string token_key(std::string_view token) {
  // No key is used, so the same token gives the same digest on every lookup. A fast hash is enough
  // here because tokens are 256 random bits, unlike passwords.
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  return hex_encode(std::as_bytes(std::span(digest)));
}

Account demo_account() {
  return Account{
      .id = kDemoId,
      .email = kDemoEmail,
      .name = "Demo Survivor",
      .game_edition = "PREMIUM",
      .character = Json{{"experience", 1'250'000},
                        {"roubles", 1'234'567},
                        {"dollars", 25'000},
                        {"euros", 8'150}},
  };
}

}  // namespace

Result<std::unique_ptr<Store>> Store::create(std::string_view demo_password) {
  // Must come before any other libsodium call. It returns 1 when the library is already
  // initialised, so only a negative result is an error.
  if (sodium_init() < 0) return failure("libsodium could not be initialised");
  std::string hash(crypto_pwhash_STRBYTES, '\0');
  // The resulting string contains the salt and the cost settings, so sign_in() needs nothing else
  // to verify a password.
  if (crypto_pwhash_str(hash.data(), demo_password.data(), demo_password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return failure("hashing the demo password failed (out of memory?)");
  }
  hash.resize(hash.find('\0'));
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<Store> store(new Store(std::move(hash)));
  store->reset();
  return store;
}

Store::Store(std::string demo_password_hash) : demo_password_hash_(std::move(demo_password_hash)) {}

// Reuses the stored hash, so a reset avoids the cost of hashing. Tokens issued earlier stop
// working.
void Store::reset() {
  std::lock_guard lock(mutex_);
  accounts_.clear();
  sessions_.clear();
  Account demo = demo_account();
  // Copied first, because demo is moved from in the call below and its id could be empty by the
  // time the key is built.
  const std::string id = demo.id;
  accounts_.emplace(id, Record{std::move(demo), demo_password_hash_});
}

// The caller must hold mutex_; locking it here again would deadlock. The result is a copy and
// stays valid after the lock is released.
std::optional<SessionView> Store::view(const Session& session, std::string_view token) const {
  auto account = accounts_.find(session.account_id);
  if (account == accounts_.end()) return std::nullopt;
  return SessionView{account->second.account, std::string(token), session.created, session.expires};
}

std::optional<SessionView> Store::sign_in(std::string_view email, std::string_view password) {
  // Verifying costs tens of milliseconds and megabytes: do it outside the lock.
  std::optional<Record> candidate;
  {
    std::lock_guard lock(mutex_);
    const std::string wanted = lower(email);
    // Accounts are keyed by id, so finding one by e-mail takes a scan.
    for (const auto& [id, record] : accounts_) {
      if (lower(record.account.email) == wanted) candidate = record;
    }
  }
  if (!candidate) return std::nullopt;
  if (crypto_pwhash_str_verify(candidate->password_hash.c_str(), password.data(),
                               password.size()) != 0) {
    return std::nullopt;
  }
  const std::string token = new_token();
  const auto now = std::chrono::system_clock::now();
  Session session{candidate->account.id, now, now + kSessionLife};
  // Locked again only to store the session; view() looks the account up afresh, so a profile
  // change made during verification shows in the result.
  std::lock_guard lock(mutex_);
  sessions_[token_key(token)] = session;
  return view(session, token);
}

std::optional<SessionView> Store::find(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token_key(token));
  // A session is already over at its exact expiry time. Its entry stays in the table until
  // sign_out(), revoke_all() or reset() removes it.
  if (it == sessions_.end() || it->second.expires <= std::chrono::system_clock::now()) {
    return std::nullopt;
  }
  return view(it->second, token);
}

std::optional<SessionView> Store::refresh(std::string_view token) {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token_key(token));
  const auto now = std::chrono::system_clock::now();
  if (it == sessions_.end() || it->second.expires <= now) return std::nullopt;
  // The token and creation time stay the same. A session begun on day 0 and refreshed on day 5
  // ends on day 12 instead of day 7.
  it->second.expires = now + kSessionLife;
  return view(it->second, token);
}

// An unknown token erases nothing and is no error.
void Store::sign_out(std::string_view token) {
  std::lock_guard lock(mutex_);
  sessions_.erase(token_key(token));
}

void Store::revoke_all() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

Result<> Store::update_demo(const Json& fields) {
  if (!fields.is_object()) return failure("the account settings must be a JSON object");
  std::lock_guard lock(mutex_);
  // Edits go to a copy that is stored only after every member has passed, so {"name":"A","x":1}
  // fails without changing the name. at() finds the account because reset() inserts it and nothing
  // else removes it.
  Account updated = accounts_.at(kDemoId).account;
  for (const auto& [key, value] : fields.items()) {
    if (key == "character") {
      if (!value.is_object() && !value.is_null()) {
        return failure("\"character\" must be an object or null");
      }
      updated.character = value;
      continue;
    }
    std::string* target = key == "name"          ? &updated.name
                          : key == "email"       ? &updated.email
                          : key == "gameEdition" ? &updated.game_edition
                                                 : nullptr;
    // "id" is refused here too, which keeps the key of accounts_ and the ids held by sessions
    // valid.
    if (target == nullptr) return failure("unknown account member \"" + key + "\"");
    if (!value.is_string()) return failure("\"" + key + "\" must be a string");
    *target = value.get<std::string>();
  }
  accounts_.at(kDemoId).account = std::move(updated);
  return {};
}

}  // namespace mk::devserver
