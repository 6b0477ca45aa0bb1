// mk-invoke: one call through the real dispatcher, for scripts and black-box checks.
//
//   mk-invoke [--api-origin URL] [--env NAME=VALUE]... [--bytes] NAME [ARGS-JSON]
//   mk-invoke [options] NAME ARGS-JSON NAME ARGS-JSON...   several calls, in order, in one
//                              process (an update offer's handle lives as long as it)
//                              NAME is a command, or a facility call "plugin:AREA|COMMAND"
//                              made as the page would make it (admit check included);
//                              --api-origin moves the updater's endpoint too; --env sets a
//                              variable of this process's environment first (under wine the
//                              Unix environment cannot set the ones wine sets itself)
//   mk-invoke --serve PATH     what the window would be answered for a page path
//   mk-invoke --admit NAME     whether the page may make a facility call
//
// Prints every event as one JSON line {"event":…,"payload":…}, and each call's reply
// as "ok <json>" or "err <json>" once it comes; exits 0 when every call succeeded, else 1.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "app/app_config.hpp"
#include "app/commands.hpp"
#include "app/settings.hpp"
#include "app/updater_facility.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "shell/access_policy.hpp"
#include "shell/asset_server.hpp"
#include "shell/dispatcher.hpp"
#include "shell/event_facility.hpp"
#include "shell/facilities.hpp"
#include "shell/host.hpp"

namespace {

class PrintingEvents final : public mk::shell::EventFacility {
 protected:
  mk::Result<> deliver(std::string_view, std::string event_json) override {
    std::lock_guard lock(mutex_);
    std::cout << event_json << '\n' << std::flush;
    return {};
  }

 private:
  std::mutex mutex_;
};

// There is no window here: window calls change nothing, window queries have no answer,
// and a restart has no launcher to start.
class NoWindow final : public mk::shell::WindowBackend {
 public:
  void minimize() override {}
  void close() override {}
  void start_dragging() override {}
  std::optional<mk::shell::WindowFacts> facts() override { return std::nullopt; }
  mk::Result<> open_url(const std::string& url) override {
    return mk::failure("mk-invoke opens no address: " + url);
  }
};

int usage() {
  std::cerr << "usage: mk-invoke [--api-origin URL] [--env NAME=VALUE]... [--bytes] NAME "
               "[ARGS-JSON] [NAME ARGS-JSON]...\n"
               "       mk-invoke --serve PATH\n"
               "       mk-invoke --admit NAME\n";
  return 2;
}

int serve(const mk::AppConfig& config, const std::string& path) {
  const mk::shell::AssetServer server(mk::shell::embedded_assets(), config.csp);
  const mk::shell::ServedFile file = server.serve(path);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(file.body.data()),
                     file.body.size());
  const std::string hex =
      mk::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  std::cout << "status " << file.status << "\nkey " << file.key << "\ncontent-type "
            << file.content_type << "\ncontent-security-policy "
            << file.content_security_policy.value_or("") << "\nlength " << file.body.size()
            << "\nsha256 " << hex << '\n';
  return file.status == 200 ? 0 : 1;
}

int admit(const mk::AppConfig& config, const std::string& name) {
  const mk::shell::AccessPolicy policy(config.capability, "app://localhost");
  auto admitted = policy.admit(name, config.windows.front().label, policy.page_origin());
  std::cout << (admitted ? std::string("admitted") : admitted.error()) << '\n';
  return admitted ? 0 : 1;
}

}  // namespace

int main(int raw_argc, char** raw_argv) {
  const std::vector<std::string> argv = mk::platform::program_arguments(raw_argc, raw_argv);
  const int argc = static_cast<int>(argv.size());
  mk::platform::use_binary_standard_streams();
  mk::AppSettings settings = mk::AppSettings::from_build();
  bool bytes = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--bytes") {
      bytes = true;
    } else if ((arg == "--serve" || arg == "--admit") && i + 2 == argc) {
      auto config = mk::AppConfig::from_build();
      if (!config) {
        std::cerr << "mk-invoke: " << config.error() << '\n';
        return 2;
      }
      return arg == "--serve" ? serve(*config, argv[i + 1]) : admit(*config, argv[i + 1]);
    } else if (arg == "--api-origin" && i + 1 < argc) {
      settings.api.origin = argv[++i];
    } else if (arg == "--env" && i + 1 < argc && argv[i + 1].find('=') != std::string::npos) {
      const std::string& assignment = argv[++i];
      const std::size_t equals = assignment.find('=');
      if (auto set = mk::platform::set_environment_variable(assignment.substr(0, equals),
                                                            assignment.substr(equals + 1));
          !set) {
        std::cerr << "mk-invoke: " << set.error() << '\n';
        return 2;
      }
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      break;
    }
  }
  // NAME [ARGS-JSON], or several NAME ARGS-JSON pairs made one after another.
  std::vector<std::pair<std::string, std::string>> calls;
  if (argc - i == 1 || argc - i == 2) {
    calls.emplace_back(argv[i], argc - i == 2 ? argv[i + 1] : "{}");
  } else if (argc - i > 2 && (argc - i) % 2 == 0) {
    for (; i < argc; i += 2) calls.emplace_back(argv[i], argv[i + 1]);
  } else {
    return usage();
  }
  for (const auto& [name, args] : calls) {
    if (bytes && name.starts_with("plugin:")) {
      std::cerr << "mk-invoke: facility calls take JSON arguments\n";
      return 2;
    }
    if (!bytes && mk::Json::parse(args, nullptr, /*allow_exceptions=*/false).is_discarded()) {
      std::cerr << "mk-invoke: ARGS-JSON is not valid JSON\n";
      return 2;
    }
  }

  auto config = mk::AppConfig::from_build();
  if (!config) {
    std::cerr << "mk-invoke: " << config.error() << '\n';
    return 2;
  }
  auto updater = mk::make_updater(*config, settings.api, mk::updater::running_install_target());
  if (!updater) {
    std::cerr << "mk-invoke: " << updater.error() << '\n';
    return 2;
  }
  PrintingEvents events;
  const auto table = mk::command_table(settings);
  NoWindow window;
  mk::shell::Host host(*config, "app://localhost", table, events, window);
  mk::add_updater_facility(host, *updater);
  mk::shell::Dispatcher dispatcher(table, events);

  bool all_ok = true;
  for (const auto& [name, args] : calls) {
    std::promise<std::pair<bool, std::string>> answered;
    mk::shell::ReplySlot reply([&answered](bool ok, std::string json) {
      answered.set_value({ok, std::move(json)});
    });
    if (name.starts_with("plugin:")) {
      const mk::Json message = {{"cmd", name}, {"args", mk::Json::parse(args)}};
      host.handle(message.dump(),
                  {.window = config->windows.front().label, .origin = "app://localhost"}, reply);
    } else {
      mk::shell::Payload payload;
      if (bytes) {
        payload = mk::shell::Bytes(args.begin(), args.end());
      } else {
        payload = mk::Json::parse(args);
      }
      if (!dispatcher.dispatch(name, payload, reply)) reply.fail(mk::shell::not_found_text(name));
    }
    auto [ok, json] = answered.get_future().get();
    std::cout << (ok ? "ok " : "err ") << json << '\n' << std::flush;
    all_ok = all_ok && ok;
  }
  return all_ok ? 0 : 1;
}
