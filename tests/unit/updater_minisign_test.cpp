/*
 * Checks the reading of minisign keys and signatures, and the verification of a file against them,
 * with material made by the minisign command itself. The fixture signs one generated file three
 * ways when the suite starts, and the tests only read the results. Tests then alter the text of
 * those files, encode it in Base64 as a manifest carries it, and pass it through parsing to
 * verification, so each error can be traced to one change. The command must be available for the
 * suite to run.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>

#include "support/base64.hpp"
#include "support/helpers.hpp"
#include "support/minisign.hpp"
#include "updater/minisign.hpp"

namespace mk::updater {
namespace {

namespace fs = std::filesystem;

using test::base64;
using test::run;

// Key pairs and signatures made by the minisign tool itself, once for all cases.
class UpdaterMinisign : public ::testing::Test {
 protected:
  // The order matters: the key pairs and the data file must be on disk before the first signing
  // command runs.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const fs::path d = dir_->path();
    test::make_minisign_keys(d);
    std::string data(200'000, '\0');
    // A fixed pattern gives the same bytes on every run without making them all equal: byte 1 is
    // the low byte of 7919 >> 3 = 989, which is 221.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
    test::write_file(d / "release.zip", data);
    const std::string file = (d / "release.zip").string();
    // The trusted comment 'release 1.0.4' is part of what gets signed. Tests below search for this
    // exact text, so it has to change together with them.
    auto sign = [&](const char* key, const char* flags, const char* out) {
      run("minisign -S " + std::string(flags) + " -s " + (d / key).string() + ".key -m " + file +
          " -x " + (d / out).string() + " -t 'release 1.0.4'");
    };
    sign("ours", "", "prehashed.minisig");
    sign("ours", "-l", "legacy.minisig");
    sign("other", "", "other.minisig");
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Clearing the pointer keeps a later use from reaching the deleted directory.
    dir_ = nullptr;
  }

  static std::string file(const char* name) { return test::read_file(dir_->path() / name); }
  static std::string data() { return file("release.zip"); }
  // A function that returns a value cannot use ASSERT, so a key that fails to parse is reported
  // and an empty one is returned.
  static PublicKey key(const char* name = "ours") {
    auto parsed = parse_public_key(base64(file((std::string(name) + ".pub").c_str())));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(PublicKey{});
  }
  // The verdict for a signature file's text, as the manifest would carry it.
  static std::string verdict(const std::string& signature_file, const std::string& bytes,
                             const PublicKey& with) {
    // The prefix tells a signature that could not be parsed from one that was parsed and then
    // refused.
    auto signature = parse_signature(base64(signature_file));
    if (!signature) return "unreadable: " + signature.error();
    auto verified = verify(with, *signature, bytes);
    return verified ? "ok" : verified.error();
  }

 private:
  // A pointer, so that the directory is created when the suite starts and not during static
  // initialisation.
  static inline test::TempDir* dir_ = nullptr;
};

TEST_F(UpdaterMinisign, PublicKeyIsTheBase64OfTheKeyFile) {
  const std::string encoded = base64(file("ours.pub"));
  auto parsed = parse_public_key(encoded);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(test::key_id_number(*parsed), test::commented_key_id(file("ours.pub")));
  // One line end after the Base64 text is tolerated.
  EXPECT_TRUE(parse_public_key(encoded + "\n"));

  // Everything after the comment line, including the final line end.
  const std::string key_line = file("ours.pub").substr(file("ours.pub").find('\n') + 1);
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  // A key of 42 bytes takes 56 Base64 characters, so cutting the line to 52 leaves 39 bytes. The
  // long key has 59 characters and the truncated file 101; neither is a multiple of four, so both
  // fail as Base64 before any length is checked.
  const Case cases[] = {
      {"empty", "", "the update public key is empty"},
      {"not Base64", "not base64!", "the update public key is not valid Base64"},
      {"the key line alone", base64(key_line),
       "the update public key is not a minisign public key (a comment line and a key line)"},
      {"short key", base64("untrusted comment: x\n" + key_line.substr(0, 52) + "\n"),
       "the update public key has 39 bytes instead of 42"},
      {"long key", base64("untrusted comment: x\nRWQ" + key_line),
       "the update public key's key line is not valid Base64"},
      {"truncated file", encoded.substr(0, 101), "the update public key is not valid Base64"},
      {"other algorithm", base64("untrusted comment: x\nRU" + key_line.substr(2)),
       "the update public key is not an Ed25519 minisign key"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_public_key(c.text);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what;
  }
}

TEST_F(UpdaterMinisign, AcceptsOnlyTheUnalteredFileSignedWithOurKey) {
  std::string changed = data();
  // One flipped bit in the middle of the file has to be enough to break the match.
  changed[123'456] ^= 0x01;
  std::string longer = data() + "x";
  const std::string prehashed = file("prehashed.minisig");
  const std::string legacy = file("legacy.minisig");
  // Replaces the first occurrence in a copy. The searched text must be present: otherwise find
  // gives npos and replace throws.
  const auto edited = [](std::string sig, std::string_view from, std::string_view to) {
    sig.replace(sig.find(from), from.size(), to);
    return sig;
  };
  struct Case {
    const char* what;
    std::string signature;
    std::string bytes;
    PublicKey key;
    std::string expected;
  };
  // A signature by another key is reported as such, not as a mismatch with the file. The trusted
  // comment is covered by a signature and the untrusted one is not, so editing the second still
  // gives "ok". The letters after the first line end name the algorithm, and changing RU to RW is
  // enough to have the signature refused as legacy.
  const Case cases[] = {
      {"prehashed, good", prehashed, data(), key(), "ok"},
      // Checking a legacy one would mean holding the whole file: refused, good or not.
      {"legacy, good", legacy, data(), key(),
       "the signature is a legacy one (minisign -l), which is not accepted"},
      {"prehashed, one bit changed", prehashed, changed, key(),
       "the signature does not match the file"},
      {"one byte more", prehashed, longer, key(), "the signature does not match the file"},
      {"empty file", prehashed, "", key(), "the signature does not match the file"},
      {"signed with another key", file("other.minisig"), data(), key(),
       "the signature was made with another key"},
      {"checked with another key", prehashed, data(), key("other"),
       "the signature was made with another key"},
      {"trusted comment edited", edited(prehashed, "release 1.0.4", "release 9.9.9"), data(), key(),
       "the signature's trusted comment has been altered"},
      {"untrusted comment edited", edited(prehashed, "untrusted comment: ", "untrusted comment: x"),
       data(), key(), "ok"},
      {"prehashed marked legacy", edited(prehashed, "\nRU", "\nRW"), data(), key(),
       "the signature is a legacy one (minisign -l), which is not accepted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdict(c.signature, c.bytes, c.key), c.expected) << c.what;
  }
}

// What a signature says before the file is at hand, with the verdicts the whole check
// gives for the same faults.
TEST_F(UpdaterMinisign, TheSignedCommentIsReadOnlyWhenOurKeyWroteIt) {
  const std::string prehashed = file("prehashed.minisig");
  auto edited = prehashed;
  // The 13 is the length of "release 1.0.4". The new text is just as long, so only the content of
  // the comment changes.
  edited.replace(edited.find("release 1.0.4"), 13, "release 9.9.9");
  struct Case {
    const char* what;
    std::string signature;
    PublicKey key;
    std::string expected;
  };
  const Case cases[] = {
      {"ours", prehashed, key(), "release 1.0.4"},
      {"another key's", file("other.minisig"), key(), "the signature was made with another key"},
      {"legacy", file("legacy.minisig"), key(),
       "the signature is a legacy one (minisign -l), which is not accepted"},
      {"comment edited", edited, key(), "the signature's trusted comment has been altered"},
  };
  for (const Case& c : cases) {
    auto signature = parse_signature(base64(c.signature));
    // Even the legacy and edited signatures must parse; their refusal has to come from
    // signed_comment.
    ASSERT_TRUE(signature) << c.what;
    auto comment = signed_comment(c.key, *signature);
    EXPECT_EQ(comment ? *comment : comment.error(), c.expected) << c.what;
  }
}

TEST_F(UpdaterMinisign, RefusesSignaturesThatCannotBeRead) {
  const std::string good = file("prehashed.minisig");
  // Splits the file into its four lines so that a case can swap one. The search for the last line
  // starts at size - 2 to step over the final line end, and its 88 characters encode a 64-byte
  // signature. The third line is written out and must equal what the fixture signed.
  const std::string lines[4] = {
      good.substr(0, good.find('\n')),
      good.substr(good.find('\n') + 1, good.find('\n', good.find('\n') + 1) - good.find('\n') - 1),
      "trusted comment: release 1.0.4",
      good.substr(good.rfind('\n', good.size() - 2) + 1, 88),
  };
  const auto join = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
  };
  struct Case {
    const char* what;
    std::string base64_file;
    std::string error;
  };
  // The lengths are chosen to hit one check each: 201 characters are not a multiple of four, 96
  // decode to 72 bytes where 74 are needed, and 84 decode to 63 where the global signature has 64.
  const Case cases[] = {
      {"empty", "", "the signature is empty"},
      {"garbage", "%%%%", "the signature is not valid Base64"},
      {"raw file, not Base64", good, "the signature is not valid Base64"},
      {"truncated Base64", base64(good).substr(0, 201), "the signature is not valid Base64"},
      {"truncated file", base64(good.substr(0, good.size() / 2)),
       "the signature is not a minisign signature file (2 lines instead of 4)"},
      {"garbage bytes", base64(std::string(300, '\x7f')),
       "the signature is not a minisign signature file (1 lines instead of 4)"},
      {"no untrusted comment", base64(join({"comment", lines[1], lines[2], lines[3]})),
       "the signature's first line is not an untrusted comment"},
      {"no trusted comment", base64(join({lines[0], lines[1], "release", lines[3]})),
       "the signature's third line is not a trusted comment"},
      {"short signature line", base64(join({lines[0], lines[1].substr(0, 96), lines[2], lines[3]})),
       "the signature line has 72 bytes instead of 74"},
      {"signature line not Base64", base64(join({lines[0], "RU!!", lines[2], lines[3]})),
       "the signature line is not valid Base64"},
      {"unknown algorithm", base64(join({lines[0], "Rd" + lines[1].substr(2), lines[2], lines[3]})),
       "the signature uses an unknown algorithm"},
      {"short global signature",
       base64(join({lines[0], lines[1], lines[2], lines[3].substr(0, 84)})),
       "the signature's global signature line is not valid"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_signature(c.base64_file);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what;
  }
  // Line ends written as CR LF read the same.
  std::string crlf;
  // The trusted comment is signed without its line end, so a CR left on it would make the comment
  // look altered.
  for (const auto& line : lines) crlf += line + "\r\n";
  EXPECT_EQ(verdict(crlf, data(), key()), "ok");
}

TEST_F(UpdaterMinisign, StreamingGivesTheSameVerdictAsWholeBytes) {
  for (const char* name : {"prehashed.minisig"}) {
    auto signature = parse_signature(base64(file(name)));
    ASSERT_TRUE(signature) << signature.error();
    Verifier verifier(key(), *signature);
    const std::string bytes = data();
    // The 200,000 bytes go in as three pieces of 65,536 and a last one of 3,392, which substr
    // shortens by itself. The pieces must be passed in file order, and finish() comes once after
    // the last.
    for (std::size_t at = 0; at < bytes.size(); at += 65'536) {
      verifier.update(std::string_view(bytes).substr(at, 65'536));
    }
    EXPECT_TRUE(verifier.finish()) << name;
  }
}

}  // namespace
}  // namespace mk::updater
