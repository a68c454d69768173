#pragma once
// How long a test waits for something that happens in its own (real) time: a held command's
// release, a thread reaching a gate, a worker's end. A fixed bound would turn a slow or busy
// machine into a failure; no bound would turn a hang into CTest's time-out, which names nothing.
// So such a wait lasts until the test's own end is near: its CTest time-out (handed over by the
// build in QUORVEX_TEST_TIMEOUT, in seconds) less a share kept for the named failure and the
// rest of the report.
#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace quorvex::test {

namespace detail {
// Taken while the program starts, close enough to when CTest started it.
inline const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();
} // namespace detail

// The time-out CTest gives this test; 300 s (the build's default) when run by hand.
inline std::chrono::seconds testTimeout()
{
    const char* value = std::getenv("QUORVEX_TEST_TIMEOUT");
    const long seconds = value ? std::strtol(value, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 300);
}

// Until when a wait for the test's own work may last: nine tenths of the time-out after start.
inline std::chrono::steady_clock::time_point testDeadline()
{
    return detail::processStart + testTimeout() * 9 / 10;
}

// The rest of the time until testDeadline(), never negative.
inline std::chrono::milliseconds untilTestDeadline()
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(testDeadline() - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// True while a wait for the test's own work may go on (a poll loop's bound).
inline bool beforeTestDeadline() { return std::chrono::steady_clock::now() < testDeadline(); }

// The same in milliseconds for Qt's waits. QTRY_*_WITH_TIMEOUT waits twice its bound again to
// report how long a failing condition took: give those a third of this.
inline int msUntilTestDeadline() { return int(untilTestDeadline().count()); }

} // namespace quorvex::test
