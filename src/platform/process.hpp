#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace mk::platform {

// Starts a program and lets it go: no waiting, no redirection, the launcher's
// own environment. The failure is the operating system's text.
[[nodiscard]] Result<> start_process(const std::filesystem::path& executable,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& working_folder);

// The Windows command line for a program and its arguments: the program's
// path in double quotes, then each argument written with the standard quoting
// that CommandLineToArgvW undoes.
std::string windows_command_line(const std::string& executable,
                                 const std::vector<std::string>& args);

// One argument in the standard Windows quoting.
std::string quote_windows_argument(const std::string& arg);

// This program's own arguments as UTF-8, its name first: on Windows read back from
// the wide command line (main's argv is in the ANSI code page there).
std::vector<std::string> program_arguments(int argc, char** argv);

// Standard output and error pass bytes unchanged (Windows' C runtime would otherwise
// write every "\n" as "\r\n"), so a tool's output reads the same on every system.
void use_binary_standard_streams();

// Replaces this process with `executable` started afresh with `args`: in place where
// the system can (POSIX exec), else as a new process in the executable's folder while
// this one ends at once. Returns only when that failed, with the system's text.
[[nodiscard]] Result<> replace_process(const std::filesystem::path& executable,
                                       const std::vector<std::string>& args);

// Ends this process at once with `code`, the C streams flushed; no destructors
// run, so workers still busy cannot hold the exit up.
[[noreturn]] void exit_now(int code);

}  // namespace mk::platform
