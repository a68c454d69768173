// CrcChecker::calculateCRC on 3840x2160 NV12 and YUYV frames against plain crc32_iscsi over
// the whole planes of the same frames, in thread CPU time on one pinned processor. Prints both
// ratios with their spreads and, last, the larger one.
#include "benchstats.h"
#include "media/crcchecker.h"

#include <QRandomGenerator>

#include <isa-l/crc.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kRounds = 31;
constexpr int kFramesPerRound = 8;

QByteArray randomPlane(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

uint32_t rawCrc(const QByteArray& plane, uint32_t state)
{
    return crc32_iscsi(reinterpret_cast<unsigned char*>(const_cast<char*>(plane.constData())),
                       int(plane.size()), state);
}

volatile uint32_t sink = 0; // keeps the work from being optimised away

// CPU seconds of one frame's work, or a negative value when the work failed.
template <typename F>
double cpuSecondsOf(F&& work)
{
    const double start = quorvex::bench::threadCpuSeconds();
    const bool done = work();
    const double seconds = quorvex::bench::threadCpuSeconds() - start;
    return done ? seconds : -1.0;
}

double compare(const char* name, const VideoFrame& frame)
{
    auto ours = [&] {
        uint32_t crc = 0;
        const bool computed = CrcChecker::calculateCRC(frame, crc);
        sink = sink + crc;
        return computed;
    };
    auto baseline = [&] {
        uint32_t state = rawCrc(frame.plane0, 0xFFFFFFFFu);
        if (!frame.plane1.isEmpty())
            state = rawCrc(frame.plane1, state);
        sink = sink + ~state;
        return true;
    };
    ours();
    baseline();
    const auto result = quorvex::bench::compareInRounds(
        name, kRounds, kFramesPerRound, [&] { return cpuSecondsOf(ours); }, [&] { return cpuSecondsOf(baseline); },
        "ms/frame", 1e3);
    if (!result)
        return -1.0;
    const double bytes = double(frame.plane0.size() + frame.plane1.size());
    std::printf("%s baseline rate %.1f GB/s\n", name, bytes / quorvex::bench::median(result->baseline) / 1e9);
    return result->ratio;
}

} // namespace

int main()
{
    quorvex::bench::reportProcessor();
    quorvex::bench::reportPinning(quorvex::bench::pinToOneCore());

    VideoFrame nv12;
    nv12.format = VideoFrame::NV12;
    nv12.width = kWidth;
    nv12.height = kHeight;
    nv12.plane0 = randomPlane(qsizetype(kWidth) * kHeight, 1);
    nv12.plane1 = randomPlane(qsizetype(kWidth) * kHeight / 2, 2);
    nv12.linesize0 = kWidth;
    nv12.linesize1 = kWidth;

    VideoFrame yuyv;
    yuyv.format = VideoFrame::YUYV;
    yuyv.width = kWidth;
    yuyv.height = kHeight;
    yuyv.plane0 = randomPlane(qsizetype(kWidth) * 2 * kHeight, 3);
    yuyv.linesize0 = kWidth * 2;

    const double nv12Ratio = compare("NV12", nv12);
    const double yuyvRatio = compare("YUYV", yuyv);
    if (nv12Ratio < 0 || yuyvRatio < 0)
        return 1;
    std::printf("NV12 ratio %.3f, YUYV ratio %.3f\n", nv12Ratio, yuyvRatio);
    quorvex::bench::printRatio(std::max(nv12Ratio, yuyvRatio));
    return 0;
}
