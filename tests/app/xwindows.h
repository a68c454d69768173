#pragma once
// The test's view of the X server the application runs on: its top-level windows, and the
// close request a window manager would send. Xvfb has no window manager, so the test plays one.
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

// The mapped top-level windows that the process with this id made, in stacking order.
QList<XWindow> viewableWindowsOf(qint64 pid);

// Asks the window to close, as a window manager does when the user closes it
// (WM_PROTOCOLS / WM_DELETE_WINDOW). False when the server cannot be reached.
bool requestClose(uint32_t window);

} // namespace quorvex::test
