// Names that only Windows reads as something other than a file in the install folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/zip/reader.hpp"

namespace mk::zip {
namespace {

// Device names are refused in any letter case, in any part of a path and with any extension, yet
// only as whole names: "data/aux.tar.gz" fails while "COM10" and "nul_file" pass. Short-name
// aliases are told apart by shape: "LONGFO~1/x" is refused, but "LongFolderName~1/x" is too long
// to be one and "~1" has nothing before the tilde.
TEST(ZipNames, WindowsRulesRefuseDevicesTrimmedNamesStreamsAndWhatNoFileMayHold) {
  struct Case {
    std::string name;
    bool safe_on_windows;
  };
  const std::vector<Case> cases = {
      {"data/maps/a.bin", true},
      {"CONFIG.ini", true},
      {"console/log.txt", true},
      {"COM10", true},
      {"LPT", true},
      {"nul_file", true},
      {"a.b.c", true},
      {"./a/./b", true},
      {"sub/../x.txt", true},
      {"dir/", true},
      {"CON", false},
      {"con", false},
      {"Nul.txt", false},
      {"data/aux.tar.gz", false},
      {"PRN/readme", false},
      {"COM1", false},
      {"com9.log", false},
      {"LPT0", false},
      {"COM\xC2\xB9", false},
      {"lpt\xC2\xB3.txt", false},
      {"CONIN$", false},
      {"conout$.x", false},
      {"NUL .txt", false},
      {"a.", false},
      {"a ", false},
      {"data./x", false},
      {"data /x", false},
      {"...", false},
      {"file.txt:stream", false},
      {"dir/file:$DATA", false},
      {"dir:x/y", false},
      // Characters no Windows file name holds, and short-name aliases of long names.
      {"b?.txt", false},
      {"star*", false},
      {"a<b>", false},
      {"say \"hi\"", false},
      {"pipe|line", false},
      {"tab\there", false},
      {"bell\x07", false},
      {"data/new\nline/x", false},
      {"LONGFO~1/x", false},
      {"PROGRA~2.EXE", false},
      {"save~12", false},
      {"a~1.dat", false},
      {"~1", true},
      {"tilde~", true},
      {"version~2.backup", true},
      {"LongFolderName~1/x", true},
      {"a~b.txt", true},
      {"caf\xC3\xA9 men\xC3\xBC.txt", true},
  };
  // The Windows check looks only at the verdict, not at the text returned. The portable check
  // wants the name back byte for byte, so "./a/./b" must not be tidied up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe_name(c.name, NameRules::windows).has_value(), c.safe_on_windows);
    // Elsewhere the same names are files like any other.
    EXPECT_EQ(safe_name(c.name, NameRules::portable), c.name);
  }
}

// Called without rules, safe_name must follow the platform of the build; only one of the two
// branches is compiled.
TEST(ZipNames, TheHostsRulesAreWindowsOwnOnWindows) {
#ifdef _WIN32
  EXPECT_EQ(safe_name("NUL.txt"), std::nullopt);
#else
  EXPECT_EQ(safe_name("NUL.txt"), "NUL.txt");
#endif
}

}  // namespace
}  // namespace mk::zip
