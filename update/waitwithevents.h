#pragma once
// Long update work started on the GUI thread keeps its synchronous contract without freezing
// the window: it runs on a thread of its own while the caller waits and lets the window handle
// its events.
#include <functional>

namespace quorvex {

// True on the thread that runs the application's event loop (false without an application).
bool onGuiThread();

// Runs work to its end. On the GUI thread the work runs on a thread of its own while the caller
// waits, letting the window handle its events as often as a device wait does; on any other
// thread it runs right there. An exception leaving work reaches the caller.
void runKeepingEventsAlive(const std::function<void()>& work);

} // namespace quorvex
