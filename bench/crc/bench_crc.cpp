// CrcChecker::calculateCRC on 3840x2160 NV12 and YUYV frames against plain crc32_iscsi over
// the whole planes of the same frames. Median of 3 runs; prints both ratios and, last, the
// larger one.
#include "benchstats.h"
#include "media/crcchecker.h"

#include <QRandomGenerator>

#include <isa-l/crc.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kIterations = 40;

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

// Times both sides alternately, one frame each, so that a change of machine load during the
// run weighs on both alike. Returns the seconds spent in each.
template <typename A, typename B>
std::pair<double, double> timeAlternately(A&& ours, B&& baseline)
{
    double oursSeconds = 0.0, baselineSeconds = 0.0;
    for (int i = 0; i < kIterations; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        baseline();
        auto t1 = std::chrono::steady_clock::now();
        ours();
        auto t2 = std::chrono::steady_clock::now();
        baselineSeconds += std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    return {oursSeconds, baselineSeconds};
}

// Ratio of ours to the baseline: median of 3 runs, each run timing both sides.
double compare(const char* name, const VideoFrame& frame)
{
    auto ours = [&] {
        uint32_t crc = 0;
        CrcChecker::calculateCRC(frame, crc);
        sink = sink + crc;
    };
    auto baseline = [&] {
        uint32_t state = rawCrc(frame.plane0, 0xFFFFFFFFu);
        if (!frame.plane1.isEmpty())
            state = rawCrc(frame.plane1, state);
        sink = sink + ~state;
    };
    ours();
    baseline();
    std::vector<double> ratios;
    for (int run = 0; run < 3; ++run) {
        const auto [o, b] = timeAlternately(ours, baseline);
        const double bytes = double(frame.plane0.size() + frame.plane1.size()) * kIterations;
        std::printf("%s run %d: ours %.3f ms/frame, baseline %.3f ms/frame (%.1f GB/s)\n", name,
                    run + 1, o * 1000 / kIterations, b * 1000 / kIterations, bytes / b / 1e9);
        ratios.push_back(o / b);
    }
    const double r = quorvex::bench::median(ratios);
    std::printf("%s ratio %.3f\n", name, r);
    return r;
}

} // namespace

int main()
{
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
    std::printf("ratio %.3f\n", std::max(nv12Ratio, yuyvRatio));
    return 0;
}
