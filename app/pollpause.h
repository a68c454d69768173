#pragma once
// Why the device poll is held. Several parties stop the poll for their own reasons, and each one
// may only take back its own: an update that paused the poll must not be resumed by the user
// leaving full screen. The poll timer runs only while no reason is held.
#include <array>

enum class PollPauseReason {
    UpdateEngine,     // counted: each "enable timer false" of the device and update layers adds one
    DeviceOperation,  // a device operation started from the window is running
    Disconnected,     // the user disconnected the device
    User,             // F9 / the Admin tab's timer toggle
    FullScreen,       // full screen entered from the docked preview
    Selection,        // the short stops around a device selection
    FpgaDownload,     // the short stop of the FPGA download toggle
    Count
};

class PollPause {
public:
    // Adds one hold of the reason.
    void add(PollPauseReason reason) { ++counts_[index(reason)]; }
    // Removes one hold of the reason; removing a reason that is not held does nothing.
    void remove(PollPauseReason reason)
    {
        int& n = counts_[index(reason)];
        if (n > 0)
            --n;
    }
    // For reasons that are either held or not (the user's, full screen, disconnected).
    void set(PollPauseReason reason, bool held) { counts_[index(reason)] = held ? 1 : 0; }
    bool holds(PollPauseReason reason) const { return counts_[index(reason)] > 0; }
    int count(PollPauseReason reason) const { return counts_[index(reason)]; }
    bool paused() const
    {
        for (int n : counts_)
            if (n > 0)
                return true;
        return false;
    }

private:
    static int index(PollPauseReason reason) { return static_cast<int>(reason); }
    std::array<int, static_cast<int>(PollPauseReason::Count)> counts_{};
};
