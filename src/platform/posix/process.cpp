/*
 * Starts other programs, either beside this one or in its place, and ends the process.
 * start_process checks the file's first bytes to choose between a direct start and one through
 * wine, builds argument and environment arrays, spawns, and leaves a detached thread to reap the
 * child. replace_process execs over the current process instead.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/posix/wine_environment.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace mk::platform {
namespace {

// A Windows executable starts with "MZ"; on this system it runs through wine.
bool is_windows_executable(const std::filesystem::path& executable) {
  // A file that cannot be read or has fewer than two bytes counts as not Windows, so the spawn
  // itself reports the problem.
  std::ifstream in(executable, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace

Result<> start_process(const std::filesystem::path& executable,
                       const std::vector<std::string>& args,
                       const std::filesystem::path& working_folder) {
  std::vector<std::string> argv_text;
  const bool through_wine = is_windows_executable(executable);
  if (through_wine) argv_text.emplace_back("wine");
  argv_text.push_back(executable.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  // These pointers borrow the strings' buffers, so argv_text must be complete by now: growing it
  // later could move them. The same holds for env_text.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  std::vector<char*> env;
  if (through_wine) {
    env_text = wine_environment(environ);
    for (std::string& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Runs in the child only; the launcher's own working folder does not change.
  posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  pid_t pid = 0;
  // posix_spawnp searches PATH only for the wine case: the game is named by its full path.
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                           through_wine ? env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number, so errno is not consulted.
  if (error != 0) return failure(os_error_text({error, std::system_category()}));

  // The game's end is never observed; this only keeps it from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

// POSIX streams have no text mode, so nothing needs switching.
void use_binary_standard_streams() {}

Result<> replace_process(const std::filesystem::path& executable,
                         const std::vector<std::string>& args) {
  std::string program = executable.string();
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 2);
  argv.push_back(program.data());
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // exec discards unwritten stdio buffers along with the old process image, so they are flushed
  // first.
  std::fflush(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv failed, since success does not return.
  return failure(os_error_text({errno, std::system_category()}));
}

void exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace mk::platform
