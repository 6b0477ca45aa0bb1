#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "base/json.hpp"

namespace mk::test {

// A running mk-devserver on a free port, stopped at the end of the scope.
// Control calls go over real HTTPS and throw std::runtime_error when refused.
class DevServer {
 public:
  struct Config {
    bool control = true;            // --control
    std::vector<std::string> args;  // further command-line options
  };

  DevServer();  // --port 0 --control
  explicit DevServer(Config config);
  ~DevServer();  // SIGTERM, then wait
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  int port() const { return port_; }
  std::string origin() const;  // "https://localhost:PORT"

  // Signs the demo account in; returns the session token.
  std::string sign_in();

  // The /__control endpoints.
  void reset();
  void set_endpoint(const std::string& path, const Json& settings);
  void set_manifest(const Json& manifest);  // {"version":..,"clearCache":..} or {"raw":".."}
  void set_archive(const std::filesystem::path& zip);
  void set_session(const Json& settings);  // {"needsRefresh":bool,"revokeAll":bool}
  void set_release(const Json& settings);
  void set_account(const Json& settings);  // {"name","email","gameEdition","character"}
  int count(const std::string& path);      // requests seen for the path since start or reset
  Json counts();

  // An HTTPS client for this server that trusts the dev CA.
  std::unique_ptr<httplib::SSLClient> client() const;
  // What the server wrote so far: standard output, and the request log (standard error).
  std::string output() const;
  std::string log() const;

  // SIGTERM, then waits (SIGKILL after 15 s); the exit code, or nothing when it
  // was killed or had already been stopped. The destructor does the same.
  std::optional<int> stop();

  // The dev CA certificate file; the demo client archive the build made.
  static std::filesystem::path ca_file();
  static std::filesystem::path demo_archive();

 private:
  Json control(const std::string& action, const Json& body);

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace mk::test
