#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/result.hpp"
#include "control.hpp"
#include "options.hpp"
#include "reply.hpp"
#include "store.hpp"

namespace mk::devserver {

// The HTTPS listeners on 127.0.0.1 and [::1] and what every request goes through:
// counting, CORS, test steering, the routes, the log line.
class Service {
 public:
  Service(const Options& options, Store& store, Control& control);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds both listeners to one port (options' port; 0 picks a free one) and returns it.
  Result<int> bind();
  // Serves on background threads; on_failure runs when a listener ends by itself.
  void start(const std::function<void()>& on_failure);
  // Stops accepting, ends throttled and delayed answers, waits for the threads.
  void stop();

 private:
  Result<std::unique_ptr<httplib::SSLServer>> make_listener();
  void handle(const httplib::Request& request, httplib::Response& response);
  Reply answer(const httplib::Request& request, Shape& shape);
  void add_cors(const httplib::Request& request, httplib::Response& response, bool preflight) const;

  const Options& options_;
  Store& store_;
  Control& control_;
  Stopper stopper_;
  std::vector<std::unique_ptr<httplib::SSLServer>> listeners_;
  std::vector<std::thread> threads_;
};

}  // namespace mk::devserver
