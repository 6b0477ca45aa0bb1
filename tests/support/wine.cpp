#include "support/wine.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/posix/wine_environment.hpp"

extern char** environ;

namespace mk::test {
namespace {

namespace fs = std::filesystem;

// The environment for wine: the launcher's own for a Windows program (a UTF-8 character
// set whatever the runner's locale), our prefix, no debug noise, no display (wine would
// otherwise try to open windows on it).
std::vector<std::string> wine_environment() {
  std::vector<std::string> env;
  for (const std::string& text : platform::wine_environment(environ)) {
    if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") ||
        text.starts_with("WINEPREFIX=") || text.starts_with("WINEDEBUG=")) {
      continue;
    }
    env.emplace_back(text);
  }
  env.push_back("WINEPREFIX=" + Wine::prefix().string());
  env.emplace_back("WINEDEBUG=-all");
  return env;
}

// Runs a program with its output in `log`, so that a lingering wineserver never
// holds the test runner's pipes open.
int spawn_and_wait(std::vector<std::string> args, const fs::path& folder, const fs::path& log,
                   std::chrono::seconds limit) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = wine_environment();
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

fs::path Wine::prefix() {
  // A tree that runs another tree's test programs gives them a prefix of its own.
  const char* chosen = std::getenv("MK_WINEPREFIX");
  return chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::path(MK_WINEPREFIX);
}

Wine::Wine() {
  const fs::path lock = prefix().string() + ".lock";
  lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) throw std::runtime_error("cannot open " + lock.string());
  // Whoever makes the prefix holds it alone; users share it afterwards.
  flock(lock_fd_, LOCK_EX);
  if (!fs::exists(prefix() / "system.reg")) {
    const fs::path log = prefix().string() + ".boot.log";
    const fs::path here = fs::temp_directory_path();
    if (spawn_and_wait({"wineboot", "-i"}, here, log, std::chrono::seconds(300)) != 0 ||
        spawn_and_wait({"wineserver", "-w"}, here, log, std::chrono::seconds(120)) != 0) {
      flock(lock_fd_, LOCK_UN);
      throw std::runtime_error("cannot create the wine prefix; see " + log.string());
    }
  }
  flock(lock_fd_, LOCK_SH);
}

Wine::~Wine() {
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    const fs::path log = prefix().string() + ".boot.log";
    spawn_and_wait({"wineserver", "-k"}, fs::temp_directory_path(), log, std::chrono::seconds(60));
  }
  ::close(lock_fd_);
}

Wine::Result Wine::run(const fs::path& exe, const std::vector<std::string>& args,
                       const fs::path& folder, std::chrono::seconds limit) {
  const fs::path log = folder.parent_path() / (folder.filename().string() + ".wine-output.txt");
  std::vector<std::string> command{"wine", exe.string()};
  command.insert(command.end(), args.begin(), args.end());
  Result result;
  result.exit_code = spawn_and_wait(command, folder, log, limit);
  std::ifstream in(log, std::ios::binary);
  result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::error_code ignored;
  fs::remove(log, ignored);
  return result;
}

}  // namespace mk::test
