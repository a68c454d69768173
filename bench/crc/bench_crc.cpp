// CrcChecker::calculateCRC on 3840x2160 NV12 and YUYV frames against plain crc32_iscsi over
// the whole planes of the same frames, in thread CPU time on one pinned processor. Prints both
// ratios with their spreads and, last, the larger one. Before that, for the YUYV frame, what
// explains its figure: each way of reading the masked rows pinned, and the unmasked bytes only
// loaded (summed, no checksum) in the same order, the floor that the memory sets.
#include "benchstats.h"
#include "media/crcchecker.h"

#include <QRandomGenerator>

#include <isa-l/crc.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// Loads the bytes the YUYV mask leaves, in the order the checksum reads them, with the same
// prefetch of the next row; sums them so that the loads cannot be dropped.
bool loadUnmasked(const QByteArray& plane, int width)
{
    const int64_t size = plane.size();
    const int64_t w = width;
    const int64_t stride = 2 * w;
    const char* bytes = plane.constData();
    uint64_t sum = 0;
    auto load = [&](int64_t from, int64_t to) {
        if (to + stride <= size) {
            for (int64_t line = from; line < to; line += 64)
                __builtin_prefetch(bytes + line + stride, 0, 3);
        }
        int64_t i = from;
#if defined(__x86_64__)
        // Four 16-byte loads a step, so that the adds cost less than the loads.
        __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
        for (; i + 64 <= to; i += 64) {
            a = _mm_add_epi64(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
            b = _mm_add_epi64(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16)));
            c = _mm_add_epi64(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 32)));
            d = _mm_add_epi64(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 48)));
        }
        const __m128i total = _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d));
        sum += uint64_t(_mm_cvtsi128_si64(total)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
        for (; i + 8 <= to; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            sum += word;
        }
        for (; i < to; ++i)
            sum += uint8_t(bytes[i]);
    };
    int64_t position = 0;
    auto skip = [&](int64_t start, int64_t length) {
        const int64_t end = std::min(start + length, size);
        if (end <= start)
            return;
        if (start > position)
            load(position, start);
        position = end;
    };
    for (int64_t row = 0; row < size; row += stride) {
        if (row >= size / 4 && row <= (3 * size) / 4) {
            skip(row, w / 4);
            skip(row + (3 * w) / 4, w / 4);
        } else {
            skip(row, w);
        }
    }
    if (size > position)
        load(position, size);
    sink = sink + uint32_t(sum);
    return true;
}

// The YUYV frame's figure taken apart; only printed.
void explainYuyv(const VideoFrame& frame)
{
#if defined(__x86_64__)
    std::printf("ISA-L's 512-bit fold (AVX-512 with VPCLMULQDQ): %s\n",
                __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
                        && __builtin_cpu_supports("vpclmulqdq")
                    ? "yes, masked rows read by ISA-L"
                    : "no, masked rows read by three CRC-instruction chains");
#endif
    auto baseline = [&] { return cpuSecondsOf([&] { sink = sink + rawCrc(frame.plane0, 0xFFFFFFFFu); return true; }); };
    const std::pair<const char*, quorvex::MaskedRunReader> readers[] = {
        {"YUYV, runs by three CRC-instruction chains", quorvex::MaskedRunReader::CrcInstruction},
        {"YUYV, runs by ISA-L", quorvex::MaskedRunReader::Library},
    };
    for (const auto& [label, reader] : readers) {
        quorvex::setMaskedRunReader(reader);
        quorvex::bench::compareInRounds(
            label, kRounds, kFramesPerRound,
            [&] {
                return cpuSecondsOf([&] {
                    uint32_t crc = 0;
                    const bool computed = CrcChecker::calculateCRC(frame, crc);
                    sink = sink + crc;
                    return computed;
                });
            },
            baseline, "ms/frame", 1e3);
    }
    quorvex::setMaskedRunReader(quorvex::MaskedRunReader::ByProcessor);
    quorvex::bench::compareInRounds(
        "YUYV, unmasked bytes loaded alone", kRounds, kFramesPerRound,
        [&] { return cpuSecondsOf([&] { return loadUnmasked(frame.plane0, frame.width); }); }, baseline, "ms/frame", 1e3);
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

    explainYuyv(yuyv);
    const double nv12Ratio = compare("NV12", nv12);
    const double yuyvRatio = compare("YUYV", yuyv);
    if (nv12Ratio < 0 || yuyvRatio < 0)
        return 1;
    std::printf("NV12 ratio %.3f, YUYV ratio %.3f\n", nv12Ratio, yuyvRatio);
    quorvex::bench::printRatio(std::max(nv12Ratio, yuyvRatio));
    return 0;
}
