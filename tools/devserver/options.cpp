/*
 * Turns the command line into the Options that main() uses to set up the server. Fields begin with
 * built-in defaults, and the arguments are then read from left to right, each flag taking its
 * value from the argument after it. The --release-* flags are gathered into one JSON object with
 * the member names that Control::make_release reads, so the command line and /__control/release
 * share one form. The first error ends parsing and is returned as text.
 */
#include "options.hpp"

#include <charconv>
#include <string_view>

#include "base/result.hpp"

namespace mk::devserver {

// The defaults named here are written out by hand and must be kept in step with the Options struct
// and make_release.
std::string usage_text() {
  return R"(usage: mk-devserver [options]
  --port N                   port on 127.0.0.1 and [::1] (default 8443, 0 picks a free one)
  --cert FILE --key FILE     server certificate and key (default: the dev state folder)
  --allow-origin ORIGIN      another page origin admitted by CORS (repeatable)
  --game-version V           version in game.json (default 1.0.0)
  --clear-cache              set clearCache in game.json
  --archive FILE             client archive to serve (default: the built demo archive)
  --demo-password TEXT       password of the demo account
  --release-version V        offer a launcher release at launcher.json; with:
  --release-notes TEXT, --release-pub-date DATE, --release-installer FILE,
  --release-signature TEXT or --release-signature-file FILE,
  --release-platform KEY (default windows-x86_64)
  --control                  enable the test steering endpoints under /__control
)";
}

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  options.cert = MK_DEVSERVER_CERT;
  options.key = MK_DEVSERVER_KEY;
  options.archive = MK_DEVSERVER_ARCHIVE;
  Json release = Json::object();

  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Moves i on to the value, so the loop doesn't read it as a flag. The next argument is taken
    // whatever it looks like, and the form --port=8443 is not split but ends as an unknown option.
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= argc) return failure(std::string(flag) + " needs a value");
      return std::string(argv[++i]);
    };
    // Generic because the targets are both paths and strings. A repeated flag overwrites the
    // earlier value.
    auto take = [&](auto& target) -> Result<> {
      auto v = value();
      if (!v) return failure(v.error());
      target = *v;
      return {};
    };
    Result<> step;
    if (flag == "--help" || flag == "-h") {
      // Parsing goes on after this, so a later bad option still gives an error instead of the
      // help.
      options.help = true;
    } else if (flag == "--control") {
      options.control = true;
    } else if (flag == "--clear-cache") {
      options.clear_cache = true;
    } else if (flag == "--port") {
      auto v = value();
      if (!v) return failure(v.error());
      int port = -1;
      auto [end, error] = std::from_chars(v->data(), v->data() + v->size(), port);
      // from_chars stops at the first character that isn't a digit, so "80x" is caught by the end
      // check, an empty value by the error code, and 70000 by the range.
      if (error != std::errc() || end != v->data() + v->size() || port < 0 || port > 65535) {
        return failure("--port needs a number from 0 to 65535, not \"" + *v + "\"");
      }
      options.port = port;
    } else if (flag == "--cert") {
      step = take(options.cert);
    } else if (flag == "--key") {
      step = take(options.key);
    } else if (flag == "--allow-origin") {
      auto v = value();
      if (!v) return failure(v.error());
      // Adds to the built-in page origins rather than replacing them.
      options.allowed_origins.push_back(*v);
    } else if (flag == "--game-version") {
      step = take(options.game_version);
    } else if (flag == "--archive") {
      step = take(options.archive);
    } else if (flag == "--demo-password") {
      step = take(options.demo_password);
    } else if (flag == "--release-version" || flag == "--release-notes" ||
               flag == "--release-pub-date" || flag == "--release-installer" ||
               flag == "--release-signature" || flag == "--release-signature-file" ||
               flag == "--release-platform") {
      // Has to list the same flags as the condition above; one missing here would have its value
      // read and then dropped.
      static constexpr std::pair<std::string_view, const char*> kMembers[] = {
          {"--release-version", "version"},     {"--release-notes", "notes"},
          {"--release-pub-date", "pub_date"},   {"--release-installer", "installer"},
          {"--release-signature", "signature"}, {"--release-signature-file", "signatureFile"},
          {"--release-platform", "platform"},
      };
      auto v = value();
      if (!v) return failure(v.error());
      for (const auto& [name, member] : kMembers) {
        if (name == flag) release[member] = *v;
      }
    } else {
      return failure("unknown option " + std::string(flag));
    }
    if (!step) return failure(step.error());
  }
  // Without any --release-* flag, options.release stays null, which make_release takes as no
  // release. Only the version is required at this point; a missing signature or installer shows up
  // when main() calls Control::reset().
  if (!release.empty()) {
    if (!release.contains("version")) {
      return failure("the --release-* options need --release-version");
    }
    options.release = std::move(release);
  }
  return options;
}

}  // namespace mk::devserver
