// CPU time per frame of a running capture through VideoPlayer (decode, hand-over, frame
// callback) against a bare read-and-decode loop of the same source that copies nothing. Each
// round runs both on one pinned processor, measuring in process CPU time once the first frames
// are through; prints the medians and, last, "ratio <ours/plain>" (median of the per-round
// ratios). The generated source's pictures are handed over without a copy; a camera's raw
// pictures still pay the one copy out of the driver's buffers, which this does not measure.
#include "benchstats.h"
#include "media/videoplayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

constexpr int kRounds = 21;
constexpr int kWarmUp = 10;  // frames before the measure: opening the input and first allocations
constexpr int kFrames = 240; // frames measured per round and side
const char* const kGraph = "testsrc2=size=1920x1080:rate=60";

using quorvex::bench::processCpuSeconds;

// Seconds of CPU per frame once the capture runs, or a negative value when the source fails.
double plainLoop(const char** pixelFormat)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, kGraph, av_find_input_format("lavfi"), nullptr) < 0)
        return -1;
    const AVCodecParameters* parameters = input->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, parameters);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    double start = 0.0, end = 0.0;
    while (frames < kWarmUp + kFrames && av_read_frame(input, packet) >= 0) {
        avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            if (frames == 0)
                *pixelFormat = av_get_pix_fmt_name(AVPixelFormat(frame->format));
            av_frame_unref(frame);
            if (++frames == kWarmUp)
                start = processCpuSeconds();
            else if (frames == kWarmUp + kFrames)
                end = processCpuSeconds();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return end > 0 ? (end - start) / kFrames : -1;
}

double throughPlayer(int* frameFormat)
{
    std::mutex mutex;
    std::condition_variable done;
    int frames = 0;
    qint64 bytes = 0;
    double start = 0.0, end = 0.0;
    VideoPlayer player(VideoPlayer::Input::LavfiForTests);
    const bool started = player.playDevice(
        [&](VideoFrame f) {
            std::lock_guard lock(mutex);
            if (frames == 0)
                *frameFormat = f.format;
            bytes += f.plane0.size() + f.plane1.size() + f.plane2.size();
            if (++frames == kWarmUp) {
                start = processCpuSeconds();
            } else if (frames == kWarmUp + kFrames) {
                end = processCpuSeconds();
                done.notify_all();
            }
        },
        kGraph, "1920x1080", "I420", "60");
    if (!started)
        return -1;
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return end > 0; });
    }
    player.stop();
    std::lock_guard lock(mutex);
    return bytes > 0 ? (end - start) / kFrames : -1;
}

} // namespace

int main()
{
    // The player's capture thread inherits the pinning: both sides run on the one processor.
    // Unpinned, the same work took 2.5 or 5 ms of CPU per frame depending on the processor the
    // scheduler chose, so that single rounds ranged from 0.8 to 2.3.
    quorvex::bench::reportPinning(quorvex::bench::pinToOneCore());
    avdevice_register_all();
    const char* pixelFormat = "?";
    int frameFormat = 0;
    const auto result = quorvex::bench::compareInRounds(
        "capture", kRounds, 1, [&] { return throughPlayer(&frameFormat); }, [&] { return plainLoop(&pixelFormat); },
        "ms/frame", 1e3);
    if (!result) {
        std::fprintf(stderr, "capture of %s failed (decoded %s, frame format %d)\n", kGraph, pixelFormat,
                     frameFormat);
        return 1;
    }
    std::printf("%s: %s decoded, frame format %d, %d frames measured per round and side after %d\n", kGraph,
                pixelFormat, frameFormat, kFrames, kWarmUp);
    quorvex::bench::printRatio(result->ratio);
    return 0;
}
