// Key pairs and signatures made by Debian's minisign tool, for the updater's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace mk::test {

// Runs a shell command with its output dropped; the test fails when it does.
inline void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
}

// Two key pairs without passwords in `dir`: ours.pub/ours.key and other.pub/other.key.
inline void make_minisign_keys(const std::filesystem::path& dir) {
  for (const char* name : {"ours", "other"}) {
    const std::filesystem::path base = dir / name;
    run("minisign -G -W -p " + base.string() + ".pub -s " + base.string() + ".key");
  }
}

}  // namespace mk::test
