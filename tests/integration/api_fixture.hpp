#pragma once

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "game_manager/api.hpp"
#include "support/devserver.hpp"
#include "support/helpers.hpp"

namespace mk::test {

// One dev server for the whole test program; each test starts from its defaults
// with a fresh LOCALAPPDATA.
class ApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new DevServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { reset_server(); }

  // Back to the server's defaults; that ends every session, so sign in anew.
  void reset_server() {
    server().reset();
    token = server().sign_in();
  }

  static DevServer& server() { return *server_; }

  game::ApiConfig api() const {
    return {.origin = server_->origin(),
            .extra_ca_pem = build::kExtraCaPem,
            .manifest_timeout = std::chrono::seconds(30),
            .download_timeout = std::chrono::seconds(30)};
  }

  fs::path game_folder() const { return temp.path() / "Marrowkeeper" / "Game"; }

  TempDir temp;
  ScopedEnv local{"LOCALAPPDATA", temp.path().string()};
  std::string token;

 private:
  static inline DevServer* server_ = nullptr;
};

}  // namespace mk::test
