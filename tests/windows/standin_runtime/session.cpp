/*
 * Keeps the one shared session and runs scripted steps as one-shot thread timers. later() files a
 * task under its timer's id; run_task() takes it out again and runs it from the program's message
 * loop, turning an exception into a report line. session() makes the state on first use, while
 * session_started() looks without making it.
 */
#include "session.hpp"

#include <exception>
#include <map>

#include "report.hpp"

namespace mk::standin {
namespace {

Session* g_session = nullptr;

std::map<UINT_PTR, std::function<void()>>& pending_tasks() {
  static auto* const tasks = new std::map<UINT_PTR, std::function<void()>>;
  return *tasks;
}

void CALLBACK run_task(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  auto node = pending_tasks().extract(id);
  if (node.empty()) return;
  try {
    node.mapped()();
  } catch (const std::exception& e) {
    report().once("session", false, std::string("a scripted step failed: ") + e.what());
  } catch (...) {
    report().once("session", false, "a scripted step failed");
  }
}

}  // namespace

Session& session() {
  if (g_session == nullptr) g_session = new Session;
  return *g_session;
}

bool session_started() {
  return g_session != nullptr;
}

bool later(DWORD ms, std::function<void()> task) {
  const UINT_PTR id = ::SetTimer(nullptr, 0, ms, &run_task);
  if (id == 0) {
    report().once("session", false, "SetTimer failed: the scripted page cannot go on");
    return false;
  }
  pending_tasks().insert_or_assign(id, std::move(task));
  return true;
}

}  // namespace mk::standin
