#pragma once
// Frame checker of the administrator mode: a CRC-32C of every captured frame (packed pictures
// partly masked out), recognition of black frames, a dump of the first frame of every new
// checksum, and how often the checksum changes. checkCRC runs on the capture thread; the GUI
// thread sets the dump prefix and the warm-up count and reads the counters.
#include "media/fpscalculator.h"
#include "media/videoframe.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace quorvex {

// A value that two threads share: every read is a copy taken under the lock, every write
// replaces it under the lock and counts as a new version.
template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Guarded& operator=(T value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        ++version_;
        return *this;
    }
    T load() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    operator T() const { return load(); }
    // Runs f on the value under the lock and returns what f returns.
    template <typename F>
    auto with(F&& f) const
    {
        std::lock_guard lock(mutex_);
        return f(value_);
    }
    template <typename F>
    auto modify(F&& f)
    {
        std::lock_guard lock(mutex_);
        return f(value_);
    }
    uint64_t version() const
    {
        std::lock_guard lock(mutex_);
        return version_;
    }
    // The value and its version, read together.
    std::pair<T, uint64_t> snapshot() const
    {
        std::lock_guard lock(mutex_);
        return {value_, version_};
    }

private:
    mutable std::mutex mutex_;
    T value_{};
    uint64_t version_ = 0;
};

// Raw CRC-32C register arithmetic on top of ISA-L: the standard value of bytes p[0..n) is
// ~crc32cUpdate(0xFFFFFFFF, p, n); chained updates give the value of the concatenation.
uint32_t crc32cUpdate(uint32_t state, const void* data, std::size_t length);
// The register after `count` zero bytes, computed without touching memory.
uint32_t crc32cZeros(uint32_t state, uint64_t count);
// x^(8 * count) mod P: the factor by which `count` zero bytes multiply the register.
uint32_t zeroBytesFactor(uint64_t count);

// One zero-run length prepared for repeated use: applying it costs four table look-ups.
class ZeroRun {
public:
    explicit ZeroRun(uint64_t count);
    uint32_t apply(uint32_t state) const
    {
        return table_[0][state & 0xFFu] ^ table_[1][(state >> 8) & 0xFFu]
            ^ table_[2][(state >> 16) & 0xFFu] ^ table_[3][state >> 24];
    }

private:
    uint32_t table_[4][256];
};

// How the unmasked runs of a packed plane are read: by what this processor does fastest, or
// pinned to one way (so that tests check both ways on any processor; they give equal values).
enum class MaskedRunReader {
    ByProcessor,
    CrcInstruction, // three chains of the CRC instruction, with the next row prefetched
    Library,        // ISA-L per run, with the next row prefetched
};
void setMaskedRunReader(MaskedRunReader reader);

} // namespace quorvex

class CrcChecker {
public:
    CrcChecker();
    ~CrcChecker();
    CrcChecker(const CrcChecker&) = delete;
    CrcChecker& operator=(const CrcChecker&) = delete;

    // CRC-32C of the frame: NV12 over plane0 and plane1, I420 over its three planes, YUYV and
    // YUVJ over plane0 with the left part of the rows counted as zeros. False, with crc
    // unchanged, for a frame of another format or one too malformed to mask. The row padding of
    // a shared decoder picture counts as zeros, as in a copy of it.
    static bool calculateCRC(VideoFrame frame, uint32_t& crc);
    // Whether the frame is black (limited-range black luma, neutral chroma).
    static bool blackFrameTest(VideoFrame frame);
    // Records one captured frame and its checksum (0xDEADDEAD when none could be computed).
    void checkCRC(VideoFrame frame, uint32_t crc);
    // Hands the frame to the dump writer when its checksum was not dumped yet and a prefix is
    // set; the file is written off the calling thread.
    void saveImage(VideoFrame frame, uint32_t crc);

    // Blocks until every dump handed to the writer is on disk (or given up).
    void flushDumps();
    // Restarts the change-rate estimate; the window calls it when the preview stops.
    void resetChangeRate();

    std::atomic<int> framesChecked{0};
    std::atomic<int> warmupFrames{10};
    // Start of every dump file name; empty means no dumps. Setting it (again) also resumes
    // dumping after a stop for lack of disk space.
    quorvex::Guarded<QString> dumpPathPrefix;
    // Checksums whose frame was dumped or whose dump was given up.
    quorvex::Guarded<std::set<uint32_t>> savedCrcs;
    quorvex::Guarded<std::set<uint32_t>> blackCrcs;
    std::atomic<float> crcFps{0.0f};
    // Dumping stops when the disk holding the dump folder has less than this free.
    std::atomic<int64_t> minimumFreeBytes{int64_t(1) << 30};

    // Times at which the checksum changed; guarded by rateMutex (capture thread and window).
    FpsCalculator crcChangeRate{0.0f};

private:
    struct DumpJob {
        QString path;
        VideoFrame frame;
        uint64_t prefixVersion = 0;
    };
    void writerLoop();
    void writeDump(const DumpJob& job);

    uint32_t previousChecksum = 0; // capture thread only
    std::mutex rateMutex;

    // Dump writer: a bounded queue drained by a thread of its own, so capture never waits for
    // the disk. A checksum whose dump finds the queue full is given up, as for a failed write.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<DumpJob> queue;
    int64_t queuedBytes = 0;
    bool writing = false;
    bool quitting = false;
    // Version of dumpPathPrefix at which dumping stopped for lack of space; -1 while it runs.
    std::atomic<int64_t> stoppedAtPrefixVersion{-1};
    std::thread writer;
};
