#pragma once
// The test's view of the X server the application runs on: its top-level windows, and the
// close request and key presses a window manager or a user would send. Xvfb has no window
// manager, so the test plays one.
//
// Everything goes through one connection that the test process keeps open from its first use
// until it ends. An X server that resets when its last client leaves drops every client that
// is still connecting at that moment; while the test holds its own connection no reset can
// happen, so the application processes it starts always reach the display.
#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>

namespace quorvex::test {

struct XWindow {
    uint32_t id = 0;
    QString title;
    QRect geometry; // on the root window
};

// Opens the held connection (if not yet open) and makes sure the server has taken it in;
// retries until the test's end is near while a reset drops it. False when the display cannot be had.
bool holdDisplay();

// The mapped top-level windows that the process with this id made, in stacking order.
QList<XWindow> viewableWindowsOf(qint64 pid);

// Asks the window to close, as a window manager does when the user closes it
// (WM_PROTOCOLS / WM_DELETE_WINDOW). False when the server cannot be reached.
bool requestClose(uint32_t window);

// Presses and releases the key of that X keysym in that window (key events sent to the window
// itself). Unlike a key pressed on the server's keyboard, nothing stays behind when the window
// goes away between the press and the release: a key left down would repeat into every window
// that gets the focus later. False when the server cannot be reached.
inline constexpr uint32_t kKeyReturn = 0xff0d;
inline constexpr uint32_t kKeyF10 = 0xffc7;
bool pressKey(uint32_t window, uint32_t keysym);
bool pressReturn(uint32_t window);

} // namespace quorvex::test
