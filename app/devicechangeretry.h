#pragma once
// The device-change retry counter: for how many more polls the device poll re-enumerates the
// connected devices. Hot-plug notifications reset it; the page rebuild and the page sets raise
// or lower its limit while a device has not answered everything.
//
// Every operation holds changeDeviceMutex for its whole read-modify-write and calls nothing
// while holding it. The two numbers are compared unsigned.
#include <cstdint>
#include <mutex>

extern std::mutex changeDeviceMutex;
// Polls counted since the last reset; 0 at start.
extern uint32_t changeDeviceRetry;
// The last count at which a poll still re-enumerates; 4 at start.
extern uint32_t deviceChangeRetryMax;

// Count := 0; the limit becomes at least 4.
void setDeviceRetryForHotplug();
// onlyRaise false: limit := n; true: limit := n only when n is above the limit.
void setDeviceChangeRetryMax(unsigned n, bool onlyRaise);
// n minus the limit, wrapped to 32 bits and read as signed: 0 exactly when the limit is n.
int compareDeviceChangeRetryMax(unsigned n);
// Whether count <= limit.
bool deviceRetryRemaining();
// When count <= limit, advances the count; returns whether count <= limit held before.
bool deviceRetryIncrementIfRemaining();
