#pragma once
// Captures one camera through FFmpeg and decodes it on a capture thread of its own; every
// decoded picture reaches the frame callback as a VideoFrame on that thread. A picture arrives
// without a copy and may be kept as long as needed; only a raw picture still in the camera's
// own buffer is copied out first.
#include "media/videoframe.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class VideoPlayer {
public:
    enum class Input {
        V4l2,
        // FFmpeg's filter-graph source, for tests only: the device text is then a filter graph,
        // and graphs can read files, so it is never chosen from a setting or a device name.
        LavfiForTests,
    };

    explicit VideoPlayer(Input input = Input::V4l2);
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    // Stops a running capture, opens the device with the given size ("1920x1080"), format word
    // ("YUYV", "NV12", "I420", "MJPG") and rate text, and starts the capture thread. True when
    // the thread runs; on failure nothing stays open and the stop request stays set.
    bool playDevice(std::function<void(VideoFrame)> onFrame, const QString& device,
                    const QString& videoSize, const QString& pixelFormat, const QString& frameRate);
    // Asks the capture thread to end and joins it; harmless when nothing runs.
    void stop();

    // The input options asked of the capture input, in order; nothing for an unknown format word.
    static std::optional<QList<QPair<QByteArray, QByteArray>>>
    inputOptions(const QString& videoSize, const QString& pixelFormat, const QString& frameRate);
    // The V4L2 node of a capture-device index: the index-th node, in device-number order, that
    // can capture video (metadata nodes of the same camera are skipped). Empty when none.
    static QString v4l2DevicePath(const QString& index);

    // True while no capture runs or a stop was requested.
    std::atomic<bool> stopRequested{true};
    // Decoded frames per second, measured by the capture thread; 0 when stopped.
    std::atomic<float> measuredFps{0.0f};

private:
    void stopLocked();
    bool onCaptureThread() const;

    const Input input_;
    std::mutex playerMutex_;
    std::unique_ptr<std::thread> captureThread_;
    // Set by the capture thread itself as it starts; cleared once it is joined.
    std::atomic<std::thread::id> captureThreadId_{};
};
