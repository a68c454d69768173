#pragma once
// The application's configuration file "QuorvexControlApp.ini": a copy in the work folder,
// fetched from the firmware server when it is missing, from an earlier day, empty, or lacks
// one of its two keys. The decision needs the server's name resolved, which may take long, so
// it runs on a thread of its own; the transfer itself is the download service's.
#include <QString>

#include <functional>

namespace AppConfigFetch {

// "<work folder>/ControlApp/QuorvexControlApp.ini".
QString localPath();

// Whether the copy at path can be kept: written today (or later), not empty, and naming both a
// version and a file.
bool usableCopy(const QString& path);

// Starts the check on its own thread and returns at once; a check still running makes this
// call do nothing. onDownloaded runs on the download service's thread when a transfer that
// the check started has ended, with its result.
void start(std::function<void(bool)> onDownloaded);

// Waits until no check runs (tests); false when one still runs after ms milliseconds.
bool waitUntilIdle(int ms);

} // namespace AppConfigFetch
