/*
 * Runs a callable on a thread with a chosen stack size and blocks until it ends. Setup errors,
 * such as a stack size below the system minimum, are reported without running the work.
 */
#include <pthread.h>

#include <system_error>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"

namespace mk::platform {
namespace {

// Adapts the callable to pthread's signature, restoring the const that the caller cast away.
void* trampoline(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

Result<> run_on_thread(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (error == 0) {
    error = pthread_create(&thread, &attributes, &trampoline,
                           const_cast<std::function<void()>*>(&work));
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) return failure(os_error_text({error, std::system_category()}));
  // The thread uses the caller's function object by pointer, so it must finish before this
  // returns.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace mk::platform
