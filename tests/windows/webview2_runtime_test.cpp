// Where the window finds the WebView2 runtime, through the same registry values and
// variables a real machine has, written into this test prefix: each case builds the
// installs it names from copies of the stand-in runtime's client library.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/webview2/runtime.hpp"
#include "support.hpp"

namespace mk::webview2 {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// The subkeys of ClientState that installed() writes under, one for each release channel.
constexpr const wchar_t* kStable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kBeta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const wchar_t* kCanary = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
constexpr const wchar_t* kClientLibraryPath = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr const wchar_t* kPolicy =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";

fs::path standin_library() {
  return test::program_folder().parent_path() / "standin-runtime" / "EBWebView" / "x64" /
         "EmbeddedBrowserWebView.dll";
}

// One value the way the runtime's updater or an administrator writes it.
struct Value {
  HKEY root;
  REGSAM view;  // KEY_WOW64_32KEY: the updater's place on 64-bit Windows
  std::wstring key;
  std::wstring name;
  std::wstring data;
};

// Builds the value without writing it, so the case table can list installs before anything is in
// the registry. The folder is stored as given and need not exist.
Value installed(HKEY root, const wchar_t* client, const fs::path& folder,
                REGSAM view = KEY_WOW64_32KEY) {
  return {root, view, std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + client,
          L"EBWebView", folder.native()};
}

// RegCreateKeyExW makes the missing parent keys too, so this works straight after
// clear_registry(). A failed assertion returns from this function only; the calling test is marked
// as failed but goes on.
void write(const Value& value) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(value.root, value.key.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | value.view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the closing null, as REG_SZ data requires: three characters
  // make (3 + 1) * 2 = 8 bytes.
  ASSERT_EQ(::RegSetValueExW(key, value.name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.data.c_str()),
                             static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

// Leaves both registry views of both roots as a machine without the runtime has them.
void clear_registry() {
  // Removes the whole EdgeUpdate and Edge policy trees, not only what write() put there, so the
  // tests belong in a prefix whose registry can be thrown away.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      for (const wchar_t* parent : {L"Software\\Microsoft", L"Software\\Policies\\Microsoft"}) {
        HKEY key = nullptr;
        // RegDeleteTreeW takes no view flag, so the view is chosen by opening the parent with it.
        // A parent that does not open is passed over.
        if (::RegOpenKeyExW(root, parent, 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
          ::RegDeleteTreeW(key, std::wstring(parent).ends_with(L"Policies\\Microsoft")
                                    ? L"Edge"
                                    : L"EdgeUpdate");
          ::RegCloseKey(key);
        }
      }
    }
  }
}

class RuntimeLookup : public ::testing::Test {
 protected:
  // Clearing before as well as after keeps values left by an interrupted run from deciding a case.
  void SetUp() override { clear_registry(); }
  void TearDown() override { clear_registry(); }

  // A runtime's folder with the client library in it, or without.
  fs::path install(const std::wstring& name, bool with_library = true) {
    // The name may have two levels, such as stable\120.0.2210.91, of which the last is the
    // version.
    fs::path folder = temp.path() / name;
    fs::create_directories(folder / "EBWebView" / "x64");
    if (with_library) {
      // copy_file throws when the target exists, so a name can be installed with its library once
      // per test.
      fs::copy_file(standin_library(), folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    }
    return folder;
  }

  TempDir temp;
  // Held for the whole test, so that a folder set in the machine's environment does not decide the
  // lookup.
  ScopedEnv no_folder{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt};
};

TEST_F(RuntimeLookup, FindsTheRuntimeWhereAMachineRecordsIt) {
  struct Case {
    const char* name;
    std::wstring without_library;  // an install whose library is gone, by name
    std::vector<Value> values;
    std::optional<std::wstring> channel_preference;
    fs::path expected;  // the folder chosen; none when empty
    bool fixed = false;
  };
  // Folders are named as the updater names them, by version.
  const std::wstring stable = L"stable\\120.0.2210.91";
  const std::wstring user = L"user\\119.0.2151.58";
  const std::wstring beta = L"beta\\121.0.2277.4";
  const std::wstring canary = L"canary\\122.0.2311.0";
  const std::wstring old = L"old\\85.0.564.40";
  const std::wstring fixed = L"fixed";
  const auto in = [&](const std::wstring& name) { return temp.path() / name; };
  // What the relative policy ..\standin-runtime comes to when taken from the test program's
  // folder.
  const fs::path standin = test::program_folder().parent_path() / "standin-runtime";
  // The order among channels is not by version: Canary's 122 loses to the stable 119 until the
  // preference is set to 1.
  const Case cases[] = {
      {"per machine, in the 32-bit view",
       {},
       {installed(HKEY_LOCAL_MACHINE, kStable, in(stable))},
       {},
       in(stable)},
      {"per user", {}, {installed(HKEY_CURRENT_USER, kStable, in(user))}, {}, in(user)},
      {"per machine before per user",
       {},
       {installed(HKEY_CURRENT_USER, kStable, in(user)),
        installed(HKEY_LOCAL_MACHINE, kStable, in(stable))},
       {},
       in(stable)},
      {"only Beta", {}, {installed(HKEY_LOCAL_MACHINE, kBeta, in(beta))}, {}, in(beta)},
      {"stable before Canary",
       {},
       {installed(HKEY_CURRENT_USER, kCanary, in(canary)),
        installed(HKEY_CURRENT_USER, kStable, in(user))},
       {},
       in(user)},
      {"Canary first when the preference is 1",
       {},
       {installed(HKEY_CURRENT_USER, kCanary, in(canary)),
        installed(HKEY_CURRENT_USER, kStable, in(user))},
       L"1",
       in(canary)},
      {"an install without its library passed over",
       stable,
       {installed(HKEY_LOCAL_MACHINE, kStable, in(stable)),
        installed(HKEY_LOCAL_MACHINE, kBeta, in(beta))},
       {},
       in(beta)},
      {"a runtime older than 86.0.616.0 passed over",
       {},
       {installed(HKEY_LOCAL_MACHINE, kStable, in(old)),
        installed(HKEY_CURRENT_USER, kStable, in(user))},
       {},
       in(user)},
      {"the 64-bit view is not where the updater writes",
       {},
       {installed(HKEY_LOCAL_MACHINE, kStable, in(stable), KEY_WOW64_64KEY)},
       {},
       {}},
      {"a policy for every program pins a folder",
       {},
       {installed(HKEY_LOCAL_MACHINE, kStable, in(stable)),
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kPolicy, L"*", in(fixed).native()}},
       {},
       in(fixed),
       true},
      {"a per-user policy for this program, relative to its folder",
       {},
       {installed(HKEY_LOCAL_MACHINE, kStable, in(stable)),
        {HKEY_CURRENT_USER, KEY_WOW64_32KEY, kPolicy, L"mk_windows_tests.exe",
         L"..\\standin-runtime"}},
       {},
       standin,
       true},
  };
  // Every folder is on disk in every case, so the cases differ only in the registry, the
  // preference and a removed library.
  for (const std::wstring& name : {stable, user, beta, canary, old, fixed}) install(name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_registry();
    if (!c.without_library.empty()) fs::remove(in(c.without_library) / kClientLibraryPath);
    for (const Value& value : c.values) write(value);
    ScopedEnv preference{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", c.channel_preference};
    auto found = find_runtime();
    // Put back before the checks, because `continue` or a failed assertion would skip it, and
    // later cases need the folder whole.
    if (!c.without_library.empty()) {
      fs::copy_file(standin_library(), in(c.without_library) / kClientLibraryPath);
    }
    if (c.expected.empty()) {
      ASSERT_FALSE(found);
      EXPECT_TRUE(found.error().starts_with("no WebView2 runtime is installed")) << found.error();
      continue;
    }
    ASSERT_TRUE(found) << found.error();
    // Both sides are made canonical, since a folder reached through a relative policy may be
    // spelled with a .. in it.
    EXPECT_EQ(fs::weakly_canonical(found->folder), fs::weakly_canonical(c.expected));
    EXPECT_EQ(found->fixed_version, c.fixed);
    EXPECT_NE(found->create, nullptr);
    ::FreeLibrary(found->library);
  }
}

// Sets up three installs that each fail for a different reason, then expects the one error to name
// all of them with their channel and root.
TEST_F(RuntimeLookup, SaysWhyEachInstallWasPassedOver) {
  const fs::path old = install(L"old\\85.0.564.40");
  const fs::path empty = install(L"empty\\120.0.2210.91", false);
  // Has its library, so only the folder's name, which is no version, can rule it out.
  const fs::path unnamed = install(L"unnamed");
  write(installed(HKEY_LOCAL_MACHINE, kStable, old));
  write(installed(HKEY_CURRENT_USER, kStable, empty));
  write(installed(HKEY_CURRENT_USER, kBeta, unnamed));
  auto found = find_runtime();
  ASSERT_FALSE(found);
  // Refers into `found`, so it must not be used after `found` is assigned again below.
  const std::string& text = found.error();
  EXPECT_NE(text.find("stable per machine: "), std::string::npos) << text;
  EXPECT_NE(text.find("older than 86.0.616.0"), std::string::npos) << text;
  EXPECT_NE(text.find("stable per user: "), std::string::npos) << text;
  EXPECT_NE(text.find("holds no EBWebView\\x64\\EmbeddedBrowserWebView.dll"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Beta per user: "), std::string::npos) << text;
  EXPECT_NE(text.find("is not named by a version"), std::string::npos) << text;

  // A folder a policy names is the one to use: no falling back past it.
  write({HKEY_CURRENT_USER, KEY_WOW64_32KEY, kPolicy, L"*", empty.native()});
  // A sound install that would be found were it not for the policy, whose folder lacks the
  // library. The failure below therefore shows that the policy alone decides.
  write(installed(HKEY_LOCAL_MACHINE, kBeta, install(L"beta\\121.0.2277.4")));
  found = find_runtime();
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("no WebView2 runtime in the folder the HKCU policy (*)"))
      << found.error();
}

}  // namespace
}  // namespace mk::webview2
