#include <windows.h>
// windows.h first: process.h's thread functions use its types.
#include <process.h>

#include <cerrno>
#include <system_error>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"

namespace mk::platform {
namespace {

unsigned __stdcall trampoline(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

Result<> run_on_thread(std::size_t stack_bytes, const std::function<void()>& work) {
  // _beginthreadex rather than CreateThread, so that the C runtime sets up the
  // thread's own state. The size is reserved, not committed up front.
  const std::uintptr_t handle = ::_beginthreadex(
      nullptr, static_cast<unsigned>(stack_bytes), &trampoline,
      const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return failure(os_error_text({errno, std::generic_category()}));
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return {};
}

}  // namespace mk::platform
