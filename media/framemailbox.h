#pragma once
// Hand-over of frames from the capture thread to the GUI thread that never queues: the
// capture thread replaces the frame waiting in the box, the GUI thread takes the newest. A
// slow GUI thus skips frames instead of falling behind and piling them up in memory.
//
// Use: the capture thread calls post(frame) and, only when that returns true, wakes the GUI
// thread once (a queued signal or invocation); the GUI thread then calls take() and draws the
// frame it gets. One wake-up is pending at most, whatever the frame rate.
#include "media/videoframe.h"

#include <mutex>
#include <optional>

template <typename Frame>
class LatestFrameMailbox {
public:
    // Leaves `frame` as the one waiting. True when the box was empty, i.e. when no wake-up is
    // pending yet and the caller must send one.
    bool post(Frame frame)
    {
        std::lock_guard lock(mutex_);
        const bool wasEmpty = !slot_.has_value();
        if (!wasEmpty)
            ++replaced_;
        slot_ = std::move(frame);
        return wasEmpty;
    }

    // The newest frame, or nothing when the box is empty; the box is empty afterwards.
    std::optional<Frame> take()
    {
        std::lock_guard lock(mutex_);
        std::optional<Frame> frame = std::move(slot_);
        slot_.reset();
        return frame;
    }

    // Drops a waiting frame (the preview stopped).
    void clear()
    {
        std::lock_guard lock(mutex_);
        slot_.reset();
    }

    // Frames that were replaced before anyone took them.
    unsigned long long replacedFrames() const
    {
        std::lock_guard lock(mutex_);
        return replaced_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Frame> slot_;
    unsigned long long replaced_ = 0;
};

using FrameMailbox = LatestFrameMailbox<VideoFrame>;
