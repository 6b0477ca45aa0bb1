/*
 * Starts the development server as a child process and drives it from a test. The constructor
 * sends the child's output to files in a fresh folder and polls them until the first line names
 * the port. After that, requests go through new HTTPS clients for that port, and the setters are
 * thin wrappers that post JSON through one control call. Stopping ends the child and deletes the
 * folder, so output and log must be read before it.
 */
#include "support/devserver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

// Handed to the child unchanged, so variables a test sets before construction reach the server.
extern char** environ;

namespace mk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as empty, which the start-up loop treats like a server that
// has not written yet.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path fresh_dir() {
  std::random_device seed;
  fs::path dir = fs::temp_directory_path() /
                 ("mk-devserver-" + std::to_string(seed()) + std::to_string(seed()));
  fs::create_directories(dir);
  return dir;
}

}  // namespace

DevServer::DevServer() : DevServer(Config{}) {}

DevServer::DevServer(Config config) : dir_(fresh_dir()) {
  // Port 0 lets the system choose, so several servers can run at once. The caller's options come
  // after these.
  std::vector<std::string> args{MK_DEVSERVER_PATH, "--port", "0"};
  if (config.control) args.emplace_back("--control");
  args.insert(args.end(), config.args.begin(), config.args.end());
  // Holds pointers into the strings of args, which must not change or go away before the spawn.
  // The closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const std::string out = (dir_ / "stdout").string();
  const std::string err = (dir_ / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These run in the child before the program starts. Output goes to files because an unread pipe
  // could fill up and block the server.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The pid is unspecified after a failed spawn; -1 keeps stop() from signalling some other
  // process while it removes the folder.
  if (spawned != 0) {
    pid_ = -1;
    stop();
    throw std::runtime_error(std::string("cannot start ") + MK_DEVSERVER_PATH);
  }

  // Until the server says where it listens; on any failure it is stopped again.
  auto failed = [this](const std::string& text) {
    const std::string log_text = log();
    stop();
    return std::runtime_error(text + "\n" + log_text);
  };
  constexpr std::string_view kPrefix = "mk-devserver listening on https://localhost:";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = output();
    // Waits for the whole line: without the newline, a port 54321 could be read half-written as
    // 54.
    if (auto end = text.find('\n'); end != std::string::npos) {
      const std::string line = text.substr(0, end);
      if (!line.starts_with(kPrefix)) throw failed("unexpected first line: " + line);
      port_ = std::stoi(line.substr(kPrefix.size()));
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped by this waitpid and its number may be reused, so stop() must not
      // signal it.
      pid_ = -1;
      throw failed("mk-devserver ended before listening");
    }
    std::this_thread::sleep_for(20ms);
  }
  throw failed("mk-devserver did not report its port within 30 s");
}

DevServer::~DevServer() {
  stop();
}

// Skips the process part when pid_ is not positive, so a second call returns nothing and does no
// harm.
std::optional<int> DevServer::stop() {
  std::optional<int> code;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // A result of 0 means the child still runs. Once the deadline has passed, SIGKILL cannot be
    // ignored, so the blocking wait that follows comes to an end.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // A child ended by a signal has no exit code, so the result stays empty.
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    pid_ = -1;
  }
  std::error_code ignored;
  // The error_code form does not throw on a failed removal, which matters because the destructor
  // comes through here.
  fs::remove_all(dir_, ignored);
  return code;
}

std::string DevServer::origin() const {
  return "https://localhost:" + std::to_string(port_);
}

fs::path DevServer::ca_file() {
  return MK_DEV_CA_FILE;
}
fs::path DevServer::demo_archive() {
  return MK_DEMO_ARCHIVE;
}

// Built anew per call and owned by the caller; it does not follow the server, so it is of no use
// once that has stopped.
std::unique_ptr<httplib::SSLClient> DevServer::client() const {
  auto client = std::make_unique<httplib::SSLClient>("localhost", port_);
  client->set_ca_cert_path(ca_file().string());
  client->enable_server_certificate_verification(true);
  client->set_connection_timeout(10s);
  client->set_read_timeout(30s);
  return client;
}

std::string DevServer::output() const {
  return slurp(dir_ / "stdout");
}
std::string DevServer::log() const {
  return slurp(dir_ / "stderr");
}

// "counts" is fetched with GET and its body argument is ignored; other actions post theirs. A
// transport failure and a status other than 200 both throw, with the path in the message.
Json DevServer::control(const std::string& action, const Json& body) {
  auto http = client();
  const std::string path = "/__control/" + action;
  auto result =
      action == "counts" ? http->Get(path) : http->Post(path, body.dump(), "application/json");
  if (!result) {
    throw std::runtime_error(path + ": no answer (" + httplib::to_string(result.error()) + ")");
  }
  if (result->status != 200) {
    throw std::runtime_error(path + ": status " + std::to_string(result->status) + " " +
                             result->body);
  }
  return Json::parse(result->body);
}

std::string DevServer::sign_in() {
  auto result = client()->Post(
      "/api/auth/sign-in/email",
      Json{{"email", "demo@marrowkeeper.test"}, {"password", "marrow-demo-1"}}.dump(),
      "application/json");
  if (!result || result->status != 200) throw std::runtime_error("demo sign-in failed");
  return Json::parse(result->body).at("token").get<std::string>();
}

void DevServer::reset() {
  control("reset", Json::object());
}

void DevServer::set_endpoint(const std::string& path, const Json& settings) {
  // Works on a copy, and the path argument replaces a "path" already in the settings.
  Json body = settings;
  body["path"] = path;
  control("endpoint", body);
}

void DevServer::set_manifest(const Json& manifest) {
  control("manifest", manifest);
}
void DevServer::set_archive(const fs::path& zip) {
  // Only the file's name is sent, not its bytes; made absolute, it does not depend on the server's
  // working folder.
  control("archive", Json{{"path", fs::absolute(zip).string()}});
}
void DevServer::set_session(const Json& settings) {
  control("session", settings);
}
void DevServer::set_release(const Json& settings) {
  control("release", settings);
}
void DevServer::set_account(const Json& settings) {
  control("account", settings);
}

Json DevServer::counts() {
  return control("counts", Json());
}

// A path missing from the server's answer counts as 0. Each call fetches the counts afresh.
int DevServer::count(const std::string& path) {
  const Json all = counts();
  return all.contains(path) ? all[path].get<int>() : 0;
}

}  // namespace mk::test
