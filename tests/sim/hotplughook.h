#pragma once
// Plug notifications of the simulated bus, for the application built with the simulator: the
// listener is called (on a watcher thread of the simulator's, never under a bus lock) after
// devices were plugged, unplugged or dropped and re-added, much as an operating system reports
// USB arrivals and removals. A change and its undoing within one watch period may be seen as
// one notification or none; the application's poll does not depend on seeing every one.
namespace quorvex::sim {

using PlugListener = void (*)();

// Replaces the listener; null stops the watching (and joins the watcher).
void setPlugListener(PlugListener listener);

} // namespace quorvex::sim
