#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace mk::devserver {

inline constexpr const char* kDemoEmail = "demo@marrowkeeper.test";

struct Account {
  std::string id;
  std::string email;
  std::string name;
  std::string game_edition;
  Json character;  // null: the account has no character record
};

// A session as a request sees it: the account it belongs to and the token it
// was presented with (the store itself keeps only a hash of the token).
struct SessionView {
  Account account;
  std::string token;
  std::chrono::system_clock::time_point created;
  std::chrono::system_clock::time_point expires;
};

// Accounts and sessions, in memory. Thread-safe: every request thread shares it.
class Store {
 public:
  // Hashes the demo password once; the clear text is not kept.
  static Result<std::unique_ptr<Store>> create(std::string_view demo_password);

  // The demo account's profile and no sessions, as at start.
  void reset();

  // A new session for the account with this e-mail (compared without regard to
  // case) and password; nothing when they do not match.
  std::optional<SessionView> sign_in(std::string_view email, std::string_view password);
  std::optional<SessionView> find(std::string_view token) const;
  // Extends the session's life; nothing when it is unknown or expired.
  std::optional<SessionView> refresh(std::string_view token);
  void sign_out(std::string_view token);
  void revoke_all();

  // Changes the demo account's profile; members: name, email, gameEdition, character.
  Result<> update_demo(const Json& fields);

 private:
  struct Session {
    std::string account_id;
    std::chrono::system_clock::time_point created;
    std::chrono::system_clock::time_point expires;
  };
  struct Record {
    Account account;
    std::string password_hash;
  };

  explicit Store(std::string demo_password_hash);
  std::optional<SessionView> view(const Session& session, std::string_view token) const;

  mutable std::mutex mutex_;
  const std::string demo_password_hash_;
  std::map<std::string, Record> accounts_;   // by id
  std::map<std::string, Session> sessions_;  // by hash of the token
};

}  // namespace mk::devserver
