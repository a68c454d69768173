#include "media/videoplayer.h"

#include "media/videodetect.h"

#include "media/fpscalculator.h"
#include "device/clock.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>


extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

using namespace std::chrono_literals;

// A capture input with no packet ready answers "try again"; waiting this long before asking
// again keeps the thread off the CPU at a latency far below one frame.
constexpr auto kRetryPause = 2ms;
// After any other read error (an unplugged camera answers with one at every call).
constexpr auto kErrorPause = 10ms;
constexpr auto kLogInterval = 1s;
constexpr int kOpenTries = 6;

// Everything the capture thread owns; released in one place whatever path ends the capture.
struct CaptureState {
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    // The V4L2 input's packets are the camera's mapped buffers: they are owed back to the
    // driver and unmapped when the input closes, so no picture may stay in one beyond its
    // callback. Other inputs' packets are ordinary memory that lives as long as it is held.
    bool packetsLentByDevice = false;
    ~CaptureState()
    {
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
    }
};

struct OptionsGuard {
    AVDictionary* dict = nullptr;
    ~OptionsGuard() { av_dict_free(&dict); }
};

QByteArray errorText(int code)
{
    char text[64] = {};
    av_strerror(code, text, sizeof text);
    return QByteArray(text);
}

// A failing camera repeats the same error at every read; print the first one and then at most
// one a second, with the count of those left out.
class ThrottledLog {
public:
    explicit ThrottledLog(const char* prefix) : prefix_(prefix) {}
    void report(int code)
    {
        const auto now = quorvex::clockNow();
        if (printed_ && now - last_ < kLogInterval) {
            ++suppressed_;
            return;
        }
        if (suppressed_)
            std::printf("VideoPlayer::run: %d more such errors not shown\n", suppressed_);
        std::printf("%s%s\n", prefix_, errorText(code).constData());
        std::fflush(stdout);
        printed_ = true;
        suppressed_ = 0;
        last_ = now;
    }

private:
    const char* prefix_;
    bool printed_ = false;
    int suppressed_ = 0;
    std::chrono::steady_clock::time_point last_;
};

// Whether the picture lies in the packet's own buffer, as the raw decoder hands a packet back.
bool inPacketBuffer(const AVFrame* picture, const AVPacket* packet)
{
    if (!packet->buf)
        return false;
    for (const AVBufferRef* buffer : picture->buf)
        if (buffer && buffer->buffer == packet->buf->buffer)
            return true;
    return false;
}

bool sharedWithConsumer(const VideoFrame& frame)
{
    for (const QByteArray* plane : {&frame.plane0, &frame.plane1, &frame.plane2})
        if (!plane->isEmpty() && !plane->isDetached())
            return true;
    return false;
}

// Copied frames handed out stay shared with their consumers (the window keeps the newest until
// it is drawn); once a consumer lets go, the frame's planes are written again instead of
// allocated.
class FramePool {
public:
    VideoFrame& next()
    {
        for (VideoFrame& frame : frames_)
            if (!sharedWithConsumer(frame))
                return frame;
        VideoFrame& taken = frames_[replace_];
        replace_ = (replace_ + 1) % frames_.size();
        taken = VideoFrame(); // the consumer keeps its copy; this slot starts afresh
        return taken;
    }

private:
    std::array<VideoFrame, 4> frames_;
    size_t replace_ = 0;
};

void captureLoop(std::unique_ptr<CaptureState> state, std::function<void(VideoFrame)> onFrame,
                 std::atomic<bool>& stopRequested, std::atomic<float>& measuredFps,
                 std::atomic<std::thread::id>& captureThreadId)
{
    captureThreadId.store(std::this_thread::get_id());
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    FpsCalculator rate(0.0f);
    FramePool pool;
    ThrottledLog readLog("VideoPlayer::run av_read_frame() error: ");
    ThrottledLog decodeLog("VideoPlayer::run avcodec_decode_video2() error: ");

    while (packet && picture && !stopRequested.load()) {
        const int read = av_read_frame(state->input, packet);
        if (read < 0) {
            if (read != AVERROR(EAGAIN))
                readLog.report(read);
            measuredFps.store(rate.currentFps());
            quorvex::sleepFor(read == AVERROR(EAGAIN) ? kRetryPause : kErrorPause);
            continue;
        }
        const int sent = avcodec_send_packet(state->decoder, packet);
        if (sent < 0)
            decodeLog.report(sent);
        int received = 0;
        while ((received = avcodec_receive_frame(state->decoder, picture)) >= 0) {
            rate.addTimestamp();
            measuredFps.store(rate.getFps());
            // A picture is handed over as it is: consumers that keep it hold its buffers, and the
            // decoder or input takes fresh ones meanwhile. Only one still in a camera's buffer
            // is copied out, which also gives that buffer back to the driver at once.
            if (state->packetsLentByDevice && inPacketBuffer(picture, packet)) {
                VideoFrame& frame = pool.next();
                frame.copyFrom(picture);
                av_frame_unref(picture);
                if (onFrame)
                    onFrame(frame);
            } else {
                VideoFrame frame = VideoFrame::sharing(picture);
                av_frame_unref(picture);
                if (onFrame)
                    onFrame(std::move(frame));
            }
        }
        // Kept until here so that the pictures can be told apart from the packet's buffer.
        av_packet_unref(packet);
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
            decodeLog.report(received);
    }
    av_packet_free(&packet);
    av_frame_free(&picture);
}

} // namespace

VideoPlayer::VideoPlayer(Input input) : input_(input)
{
    static std::once_flag registered;
    std::call_once(registered, [] { avdevice_register_all(); });
}

VideoPlayer::~VideoPlayer()
{
    stop();
}

std::optional<QList<QPair<QByteArray, QByteArray>>>
VideoPlayer::inputOptions(const QString& videoSize, const QString& pixelFormat,
                          const QString& frameRate)
{
    QList<QPair<QByteArray, QByteArray>> options;
    const auto add = [&options](const char* key, const QByteArray& value) {
        options.append(qMakePair(QByteArray(key), value));
    };
    add("video_size", videoSize.toLocal8Bit());
    if (pixelFormat == QLatin1String("YUYV"))
        add("pixel_format", "yuyv422");
    else if (pixelFormat == QLatin1String("NV12"))
        add("pixel_format", "nv12");
    else if (pixelFormat == QLatin1String("I420"))
        add("pixel_format", "yuv420p");
    else if (pixelFormat == QLatin1String("MJPG"))
        add("input_format", "mjpeg"); // V4L2 delivers MJPEG; FFmpeg decodes it
    else
        return std::nullopt;
    // Cameras refuse a rate request at 4096x2160 and 24 frames per second.
    if (!(videoSize == QLatin1String("4096x2160") && frameRate == QLatin1String("24")))
        add("framerate", frameRate.toLocal8Bit());
    return options;
}

QString VideoPlayer::v4l2DevicePath(const QString& index)
{
    // The index is the one the capture-device list hands out, so both number nodes alike.
    return VideoDetect::getInstance()->devicePath(index);
}

void VideoPlayer::stop()
{
    // From the frame callback: another thread may hold the lock while it joins this very
    // thread, so waiting for the lock here would never end. The request alone ends the loop.
    if (onCaptureThread()) {
        stopRequested.store(true);
        return;
    }
    std::lock_guard lock(playerMutex_);
    stopLocked();
}

bool VideoPlayer::onCaptureThread() const
{
    return captureThreadId_.load() == std::this_thread::get_id();
}

void VideoPlayer::stopLocked()
{
    stopRequested.store(true);
    if (captureThread_) {
        // A stop from inside the frame callback cannot wait for its own thread; the next stop
        // or start joins it.
        if (captureThread_->get_id() == std::this_thread::get_id())
            return;
        captureThread_->join();
        captureThread_.reset();
        captureThreadId_.store(std::thread::id());
    }
    measuredFps.store(0.0f);
}

bool VideoPlayer::playDevice(std::function<void(VideoFrame)> onFrame, const QString& device,
                             const QString& videoSize, const QString& pixelFormat,
                             const QString& frameRate)
{
    if (onCaptureThread()) { // the running thread cannot be replaced from inside itself
        stopRequested.store(true);
        return false;
    }
    std::lock_guard lock(playerMutex_);
    stopLocked();
    if (captureThread_) // called from the frame callback: the running thread cannot be replaced
        return false;

    auto state = std::make_unique<CaptureState>();
    state->packetsLentByDevice = input_ == Input::V4l2;
    state->input = avformat_alloc_context();
    if (!state->input) {
        qCritical("avformat_alloc_context() returned nullptr");
        return false;
    }
    const AVInputFormat* format =
        av_find_input_format(input_ == Input::LavfiForTests ? "lavfi" : "v4l2");
    if (!format) {
        qCritical("Can't find AVFormat");
        return false;
    }
    const auto options = inputOptions(videoSize, pixelFormat, frameRate);
    if (!options) {
        qCritical("Unknown format");
        return false;
    }
    const QByteArray url =
        input_ == Input::LavfiForTests ? device.toLocal8Bit() : v4l2DevicePath(device).toLocal8Bit();

    bool opened = false;
    for (int attempt = 0; attempt < kOpenTries && !opened; ++attempt) {
        // A failed open frees the context, so every try starts from a fresh one.
        if (!state->input && !(state->input = avformat_alloc_context())) {
            qCritical("avformat_alloc_context() returned nullptr");
            return false;
        }
        // A camera that stops sending must not hold stop() in a blocking read; a generated test
        // input never waits, and polling it would only add sleeps and cold caches.
        if (input_ == Input::V4l2)
            state->input->flags |= AVFMT_FLAG_NONBLOCK;
        OptionsGuard dict;
        for (const auto& [key, value] : *options)
            av_dict_set(&dict.dict, key.constData(), value.constData(), 0);
        opened = avformat_open_input(&state->input, url.constData(), format, &dict.dict) == 0;
        if (!opened)
            qCritical("Can't initialize FFMpeg AVFormatCtx");
    }
    if (!opened)
        return false;

    if (state->input->nb_streams < 1
        || state->input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        qCritical("FFMpeg stream is not video");
        return false;
    }
    const AVCodecParameters* parameters = state->input->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
        qCritical("Unsupported codec %i!\n", static_cast<int>(parameters->codec_id));
        return false;
    }
    state->decoder = avcodec_alloc_context3(codec);
    if (!state->decoder || avcodec_parameters_to_context(state->decoder, parameters) < 0
        || avcodec_open2(state->decoder, codec, nullptr) < 0) {
        qCritical("Unsupported codec %i!\n", static_cast<int>(parameters->codec_id));
        return false;
    }

    stopRequested.store(false);
    try {
        captureThread_ = std::make_unique<std::thread>(captureLoop, std::move(state),
                                                       std::move(onFrame), std::ref(stopRequested),
                                                       std::ref(measuredFps), std::ref(captureThreadId_));
    } catch (const std::system_error&) {
        stopRequested.store(true);
        return false;
    }
    return true;
}
