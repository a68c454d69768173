#include "media/crcchecker.h"

#include "device/globalconfig.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStorageInfo>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

#include <isa-l/crc.h>

namespace quorvex {

namespace {

// CRC-32C polynomial, bit-reversed: in the register, bit 31 holds x^0 and bit 0 holds x^31.
constexpr uint32_t kCastagnoliReflected = 0x82F63B78u;

// Product of two residues modulo the polynomial, both in the register's bit order.
uint32_t multiplyModP(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (int i = 31; i >= 0; --i) {
        product ^= b & (0u - ((a >> i) & 1u));
        b = (b >> 1) ^ (kCastagnoliReflected & (0u - (b & 1u)));
    }
    return product;
}

// x^(2^k) mod P for every k that a 64-bit count of bytes (times 8) can need.
const std::array<uint32_t, 67>& powersOfX()
{
    static const std::array<uint32_t, 67> table = [] {
        std::array<uint32_t, 67> t{};
        t[0] = 0x40000000u; // x^1
        for (std::size_t k = 1; k < t.size(); ++k)
            t[k] = multiplyModP(t[k - 1], t[k - 1]);
        return t;
    }();
    return table;
}

} // namespace

uint32_t zeroBytesFactor(uint64_t count)
{
    const auto& powers = powersOfX();
    uint32_t result = 0x80000000u; // x^0
    // x^(8n) = (x^8)^n, walked over the bits of n from x^8 = powers[3] (8n may overflow).
    for (std::size_t k = 3; count != 0; ++k, count >>= 1) {
        if (count & 1u)
            result = multiplyModP(result, powers[k]);
    }
    return result;
}

ZeroRun::ZeroRun(uint64_t count)
{
    const uint32_t factor = zeroBytesFactor(count);
    // The product is linear in the register, so it splits into one table per register byte.
    for (int part = 0; part < 4; ++part) {
        for (uint32_t value = 0; value < 256; ++value)
            table_[part][value] = multiplyModP(factor, value << (8 * part));
    }
}

uint32_t crc32cUpdate(uint32_t state, const void* data, std::size_t length)
{
    // ISA-L takes a non-const pointer but only reads; an int length, so long runs are split.
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    while (length > 0) {
        const int chunk = length > std::size_t(INT_MAX) ? INT_MAX : static_cast<int>(length);
        state = crc32_iscsi(bytes, chunk, state);
        bytes += chunk;
        length -= std::size_t(chunk);
    }
    return state;
}

uint32_t crc32cZeros(uint32_t state, uint64_t count)
{
    if (count == 0)
        return state;
    return multiplyModP(zeroBytesFactor(count), state);
}

} // namespace quorvex

namespace {

using quorvex::crc32cUpdate;
using quorvex::crc32cZeros;

uint32_t updateWith(uint32_t state, const QByteArray& bytes)
{
    return crc32cUpdate(state, bytes.constData(), std::size_t(bytes.size()));
}

// One length of unmasked data, read as three CRC-32C chains over consecutive thirds (after a
// short head that the first chain takes alone), joined by shifting with a prepared zero run.
struct ThreeChains {
    int64_t length = 0;
    int64_t third = 0;
    std::unique_ptr<quorvex::ZeroRun> shiftByThird;
};

// The zero runs and data lengths of a width, prepared once per width and thread: a live source
// keeps its width, so the tables are built once per capture, not per frame.
struct RowRuns {
    int width = -1;
    std::unique_ptr<quorvex::ZeroRun> quarter;
    std::unique_ptr<quorvex::ZeroRun> whole;
    std::vector<ThreeChains> chains;
};

// Shorter runs gain nothing from splitting: they are cheap whatever the memory does.
constexpr int64_t kMinimumThird = 128;

const RowRuns& rowRunsFor(int width)
{
    thread_local RowRuns runs;
    if (runs.width != width) {
        runs.quarter = std::make_unique<quorvex::ZeroRun>(uint64_t(width / 4));
        runs.whole = std::make_unique<quorvex::ZeroRun>(uint64_t(width));
        runs.chains.clear();
        // The runs of data between masked parts: the middle of a row in the middle half of the
        // plane, the rest of such a row, and the second half of every other row.
        const int64_t w = width;
        const int64_t quarter = w / 4;
        const int64_t threeQuarters = (3 * w) / 4;
        for (int64_t length : {threeQuarters - quarter, 2 * w - threeQuarters - quarter, w}) {
            const int64_t third = (length / 3) / 64 * 64;
            if (third < kMinimumThird)
                continue;
            if (std::any_of(runs.chains.begin(), runs.chains.end(),
                            [length](const ThreeChains& c) { return c.length == length; }))
                continue;
            runs.chains.push_back({length, third, std::make_unique<quorvex::ZeroRun>(uint64_t(third))});
        }
        runs.width = width;
    }
    return runs;
}

std::atomic<quorvex::MaskedRunReader> runReader{quorvex::MaskedRunReader::ByProcessor};

#if defined(__x86_64__)
bool crcInstructionAvailable()
{
    static const bool available = __builtin_cpu_supports("sse4.2");
    return available;
}

// Whether ISA-L folds with 512-bit carry-less multiplies here (AVX-512 with VPCLMULQDQ, what its
// own dispatch asks for). The CRC instruction takes 8 bytes a cycle at most, however many chains
// keep it busy, and falls behind the memory; ISA-L's wide fold keeps up with it, so even the
// runs of one row are read fastest by ISA-L, and the whole-plane baseline is that fast too.
bool wideFoldAvailable()
{
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vpclmulqdq");
    return available;
}

bool readRunsByLibrary()
{
    switch (runReader.load(std::memory_order_relaxed)) {
    case quorvex::MaskedRunReader::Library:
        return true;
    case quorvex::MaskedRunReader::CrcInstruction:
        return !crcInstructionAvailable();
    case quorvex::MaskedRunReader::ByProcessor:
        break;
    }
    return wideFoldAvailable() || !crcInstructionAvailable();
}

// Without its wide fold, ISA-L's loop prefetches the next block only inside buffers of more
// than two of its 3 KiB blocks, and the runs of data in a masked row are shorter, so each would
// be read cold; a prefetch placed between calls comes in bursts that the memory system of such
// processors drops (one with the wide fold takes them, measured on AMD family 26). So the runs
// are read here, with one prefetch per line spread through the work, `ahead` bytes on (the
// same columns of the next row, which the mask leaves readable too). The prefetch asks for all
// cache levels: a non-temporal one is taken as a hint to skip the outer caches on some
// processors (AMD's among them), and there the next row then arrives late or not at all.
// Three chains keep the CRC instruction busy on processors where it can take a new operand
// every cycle.
__attribute__((target("sse4.2"))) uint32_t threeChainCrc(uint32_t state, const char* data, const ThreeChains& plan,
                                                         int64_t ahead)
{
    const int64_t third = plan.third;
    const int64_t head = plan.length - 3 * third;
    if (head > 0)
        state = crc32cUpdate(state, data, std::size_t(head));
    const char* a = data + head;
    const char* b = a + third;
    const char* c = b + third;
    uint64_t chainA = state, chainB = 0, chainC = 0;
    for (int64_t line = 0; line < third; line += 64) {
        __builtin_prefetch(a + line + ahead, 0, 3);
        __builtin_prefetch(b + line + ahead, 0, 3);
        __builtin_prefetch(c + line + ahead, 0, 3);
        for (int64_t i = line; i < line + 64; i += 8) {
            uint64_t x, y, z;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            std::memcpy(&z, c + i, 8);
            chainA = _mm_crc32_u64(chainA, x);
            chainB = _mm_crc32_u64(chainB, y);
            chainC = _mm_crc32_u64(chainC, z);
        }
    }
    // A followed by B and C is A shifted over 2 thirds, B over one, and C as it is.
    const quorvex::ZeroRun& shift = *plan.shiftByThird;
    return shift.apply(shift.apply(uint32_t(chainA)) ^ uint32_t(chainB)) ^ uint32_t(chainC);
}
#endif

// The register after the data bytes [from, to) of the plane.
uint32_t dataRunCrc(uint32_t state, const char* bytes, int64_t from, int64_t to, int64_t size, int64_t stride,
                    const RowRuns& runs)
{
#if defined(__x86_64__)
    const int64_t length = to - from;
    if (readRunsByLibrary()) {
        // ISA-L fetches nothing ahead of a buffer this short: the same columns of the next row
        // are asked for before it reads this run, into all cache levels (see threeChainCrc).
        if (to + stride <= size) {
            for (int64_t line = from; line < to; line += 64)
                __builtin_prefetch(bytes + line + stride, 0, 3);
        }
        return crc32cUpdate(state, bytes + from, std::size_t(length));
    }
    for (const ThreeChains& plan : runs.chains) {
        if (plan.length == length)
            return threeChainCrc(state, bytes + from, plan, to + stride <= size ? stride : 0);
    }
#else
    (void)size;
    (void)stride;
    (void)runs;
#endif
    return crc32cUpdate(state, bytes + from, std::size_t(to - from));
}

// Feeds the plane with the masked ranges read as zeros: only the unmasked bytes are read, and
// the zero runs are folded into the register arithmetically, so no copy of the plane is made.
// Rows are taken every 2W bytes; in the middle half of the plane two W/4 runs are masked per
// row (at 0 and at 3W/4), elsewhere the first W bytes of each row.
uint32_t maskedPlaneCrc(uint32_t state, const QByteArray& plane, int width)
{
    const int64_t size = plane.size();
    const int64_t w = width;
    const int64_t stride = 2 * w;
    const int64_t quarter = w / 4;
    const int64_t threeQuarters = (3 * w) / 4;
    const int64_t lowerBound = size / 4;
    const int64_t upperBound = (3 * size) / 4;
    const char* bytes = plane.constData();
    const RowRuns& runs = rowRunsFor(width);

    int64_t position = 0; // every byte before this has been fed
    auto zeroRun = [&](int64_t start, int64_t length, const quorvex::ZeroRun& prepared) {
        const int64_t end = std::min(start + length, size);
        if (end <= start)
            return;
        if (start > position)
            state = dataRunCrc(state, bytes, position, start, size, stride, runs);
        // A run cut short by the end of the plane has a length of its own.
        state = end - start == length ? prepared.apply(state) : crc32cZeros(state, uint64_t(end - start));
        position = end;
    };

    for (int64_t row = 0; row < size; row += stride) {
        if (row >= lowerBound && row <= upperBound) {
            zeroRun(row, quarter, *runs.quarter);
            zeroRun(row + threeQuarters, quarter, *runs.quarter);
        } else {
            zeroRun(row, w, *runs.whole);
        }
    }
    if (size > position)
        state = dataRunCrc(state, bytes, position, size, size, stride, runs);
    return state;
}

bool allBytesAre(const QByteArray& bytes, char value)
{
    for (char c : bytes) {
        if (c != value)
            return false;
    }
    return true;
}

// Neutral chroma: 128 or 129. Reports the first other byte when asked to.
bool neutralChroma(const QByteArray& bytes, bool report)
{
    for (char c : bytes) {
        const auto value = static_cast<unsigned char>(c);
        if (value != 128 && value != 129) {
            if (report) {
                std::printf(" %d", int(static_cast<signed char>(c)));
                std::fflush(stdout);
            }
            return false;
        }
    }
    return true;
}

QString formatWord(VideoFrame::PixelFormat format)
{
    switch (format) {
    case VideoFrame::YUYV:
        return QStringLiteral("YUYV");
    case VideoFrame::NV12:
        return QStringLiteral("NV12");
    case VideoFrame::I420:
        return QStringLiteral("I420");
    case VideoFrame::YUVJ:
        return QStringLiteral("YUVJ");
    default:
        return QString();
    }
}

int64_t frameBytes(const VideoFrame& frame)
{
    return int64_t(frame.plane0.size()) + frame.plane1.size() + frame.plane2.size();
}

// Dumps waiting for the disk may hold at most this much; one dump is always let through.
constexpr int64_t kMaxQueuedBytes = int64_t(128) << 20;

} // namespace

void quorvex::setMaskedRunReader(MaskedRunReader reader) { runReader.store(reader); }

CrcChecker::CrcChecker()
    : writer([this] { writerLoop(); })
{
}

CrcChecker::~CrcChecker()
{
    {
        std::lock_guard lock(queueMutex);
        quitting = true;
    }
    queueChanged.notify_all();
    writer.join();
}

bool CrcChecker::calculateCRC(VideoFrame frame, uint32_t& crc)
{
    // Equal pictures give equal checksums whatever a decoder left past their rows.
    frame = frame.withZeroedPadding();
    uint32_t state = 0xFFFFFFFFu;
    switch (frame.format) {
    case VideoFrame::NV12:
        state = updateWith(state, frame.plane0);
        state = updateWith(state, frame.plane1);
        break;
    case VideoFrame::I420:
        state = updateWith(state, frame.plane0);
        state = updateWith(state, frame.plane1);
        state = updateWith(state, frame.plane2);
        break;
    case VideoFrame::YUYV:
    case VideoFrame::YUVJ:
        // Rows are counted in widths: without a width there are no rows to mask.
        if (frame.width <= 0)
            return false;
        state = maskedPlaneCrc(state, frame.plane0, frame.width);
        break;
    default:
        return false;
    }
    crc = ~state;
    return true;
}

bool CrcChecker::blackFrameTest(VideoFrame frame)
{
    frame = frame.withZeroedPadding();
    switch (frame.format) {
    case VideoFrame::NV12:
    case VideoFrame::I420:
        return !frame.plane0.isEmpty() && allBytesAre(frame.plane0, 16)
            && neutralChroma(frame.plane1, true) && neutralChroma(frame.plane2, false);
    case VideoFrame::YUYV:
    case VideoFrame::YUVJ: {
        const QByteArray& plane = frame.plane0;
        if (plane.isEmpty())
            return false;
        const qsizetype pairs = plane.size() / 2;
        const char* p = plane.constData();
        for (qsizetype i = 0; i < pairs; ++i) {
            if (p[2 * i] != 16 || static_cast<unsigned char>(p[2 * i + 1]) != 0x80)
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

void CrcChecker::checkCRC(VideoFrame frame, uint32_t crc)
{
    const int checked = framesChecked.fetch_add(1) + 1;

    const bool knownBlack = blackCrcs.with([crc](const std::set<uint32_t>& s) { return s.count(crc) != 0; });
    if (knownBlack || blackFrameTest(frame))
        blackCrcs.modify([crc](std::set<uint32_t>& s) { s.insert(crc); });

    if (checked > warmupFrames.load())
        saveImage(frame, crc);

    if (checked == 1 || crc != previousChecksum) {
        std::lock_guard lock(rateMutex);
        crcChangeRate.addTimestamp();
        crcFps.store(crcChangeRate.getFps());
    }
    previousChecksum = crc;
}

void CrcChecker::resetChangeRate()
{
    std::lock_guard lock(rateMutex);
    crcChangeRate.reset(0.0f);
    crcFps.store(0.0f);
}

void CrcChecker::saveImage(VideoFrame frame, uint32_t crc)
{
    const bool saved = savedCrcs.with([crc](const std::set<uint32_t>& s) { return s.count(crc) != 0; });
    if (saved)
        return;
    const auto [prefix, prefixVersion] = dumpPathPrefix.snapshot();
    if (prefix.isEmpty())
        return;
    // Stopped for lack of space: nothing is dumped until the window sets the prefix again.
    if (stoppedAtPrefixVersion.load() == int64_t(prefixVersion))
        return;

    bool black = blackCrcs.with([crc](const std::set<uint32_t>& s) { return s.count(crc) != 0; });
    if (!black)
        black = blackFrameTest(frame);

    QString name = QStringLiteral("%1_%2x%3%4_frame%5_%6")
                       .arg(prefix)
                       .arg(frame.width)
                       .arg(frame.height)
                       .arg(formatWord(frame.format))
                       .arg(framesChecked.load())
                       .arg(crc, 0, 16);
    if (black) {
        name += QStringLiteral("_blackFrame");
        blackCrcs.modify([crc](std::set<uint32_t>& s) { s.insert(crc); });
    }

    savedCrcs.modify([crc](std::set<uint32_t>& s) { s.insert(crc); });

    const int64_t bytes = frameBytes(frame);
    {
        std::lock_guard lock(queueMutex);
        if (!queue.empty() && queuedBytes + bytes > kMaxQueuedBytes)
            return; // the disk cannot keep up: this checksum's dump is given up
        queuedBytes += bytes;
        queue.push_back(DumpJob{name, std::move(frame), prefixVersion});
    }
    queueChanged.notify_all();
}

void CrcChecker::flushDumps()
{
    std::unique_lock lock(queueMutex);
    queueChanged.wait(lock, [this] { return queue.empty() && !writing; });
}

void CrcChecker::writerLoop()
{
    std::unique_lock lock(queueMutex);
    for (;;) {
        queueChanged.wait(lock, [this] { return quitting || !queue.empty(); });
        if (queue.empty())
            return; // quitting with nothing left: pending dumps are never dropped at exit
        DumpJob job = std::move(queue.front());
        queue.pop_front();
        writing = true;
        lock.unlock();
        writeDump(job);
        const int64_t bytes = frameBytes(job.frame);
        job = DumpJob{};
        lock.lock();
        queuedBytes -= bytes;
        writing = false;
        queueChanged.notify_all();
    }
}

void CrcChecker::writeDump(const DumpJob& job)
{
    const uint64_t prefixVersion = job.prefixVersion;
    if (stoppedAtPrefixVersion.load() == int64_t(prefixVersion))
        return;

    const QString folder = QFileInfo(job.path).absolutePath();
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.isReady()
        && storage.bytesAvailable() < minimumFreeBytes.load()) {
        if (stoppedAtPrefixVersion.exchange(int64_t(prefixVersion)) != int64_t(prefixVersion)) {
            GlobalConfig::getInstance().setStatus(
                QStringLiteral("Frame dumps stopped: less than %1 free on the disk of %2")
                    .arg(QLocale::c().formattedDataSize(minimumFreeBytes.load(), 0))
                    .arg(QDir::toNativeSeparators(folder)),
                QString::fromLatin1(kStatusIconError));
        }
        return;
    }

    // Written under a temporary name and renamed when complete, so a failed write (a full
    // disk) never leaves a truncated dump that would read back as a different frame.
    QSaveFile file(job.path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray image = job.frame.saveToBuffer();
    if (file.write(image) != image.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}
