/*
 * Holds a picture as up to three byte planes with line sizes, either copied from an AVFrame or
 * viewing its reference-counted buffers, and converts it to and from a flat dump. planeRows and
 * visibleRowBytes define the geometry on which copying, sharing, padding removal and loading rely.
 * Sharing falls back to a copy when the buffers cannot be held, and saving first makes a copy when
 * shared rows carry padding. Loading checks the dump's lengths and geometry before it builds a
 * frame, and a refusal gives an empty frame plus a message.
 */
#include "media/videoframe.h"

#include <QtEndian>

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Both 4:2:0 planar variants map to I420, so the full-range marking of the J variant is lost here.
// An unlisted format becomes None, which makes copyFrom keep only the picture's size.
VideoFrame::PixelFormat formatOf(int avFormat)
{
    switch (avFormat) {
    case AV_PIX_FMT_YUYV422:
        return VideoFrame::YUYV;
    case AV_PIX_FMT_NV12:
        return VideoFrame::NV12;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return VideoFrame::I420;
    case AV_PIX_FMT_YUVJ422P:
        return VideoFrame::YUVJ;
    default:
        return VideoFrame::None;
    }
}

// Frames are written once here and read much later on another thread (renderer, checker):
// streaming stores keep a multi-megabyte picture from evicting the decoder's working set and
// skip reading the destination in first, which makes the copy cost far less than a memcpy.
// Callers end a plane with streamFence(). Debug builds optimise this one loop too: unoptimised
// intrinsics cost ten times a memcpy, more than a whole frame period at 60 Hz.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("O2")))
#endif
void copyBytes(char* dst, const uint8_t* src, size_t n)
{
#if defined(__SSE2__)
    constexpr size_t kMinStreamed = 1024;
    if (n >= kMinStreamed) {
        // _mm_stream_si128 needs a 16-byte aligned destination, so the bytes before the next
        // boundary go first. An address ending in 5 gives 11, an aligned one gives 0. The source
        // may stay unaligned because it is read with loadu.
        const size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
        std::memcpy(dst, src, head);
        dst += head;
        src += head;
        n -= head;
        // Four registers make a 64-byte block: 1920 aligned bytes are 30 blocks with nothing left,
        // while 1930 leave 10 for the final memcpy.
        const size_t blocks = n / 64;
        for (size_t i = 0; i < blocks; ++i) {
            const auto* s = reinterpret_cast<const __m128i*>(src);
            auto* d = reinterpret_cast<__m128i*>(dst);
            const __m128i a = _mm_loadu_si128(s);
            const __m128i b = _mm_loadu_si128(s + 1);
            const __m128i c = _mm_loadu_si128(s + 2);
            const __m128i e = _mm_loadu_si128(s + 3);
            _mm_stream_si128(d, a);
            _mm_stream_si128(d + 1, b);
            _mm_stream_si128(d + 2, c);
            _mm_stream_si128(d + 3, e);
            src += 64;
            dst += 64;
        }
        n -= blocks * 64;
    }
#endif
    // Copies the tail of at most 63 bytes after streaming, or the whole range when it was too
    // short to stream.
    std::memcpy(dst, src, n);
}

// The frame crosses to other threads: its streamed bytes must be visible first.
void streamFence()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Copies `rows` rows of `visible` picture bytes into a plane of |linesize| bytes per row and
// zeroes the rest of each row. A negative line size (bottom-up picture) is read row by row.
bool copyPlane(QByteArray& out, int& outLinesize, const uint8_t* data, int linesize, qint64 rows,
               qint64 visible)
{
    // An unused plane is a success, not an error: plane 2 of NV12 ends up empty with line size 0.
    // A plane that has a width but no rows, such as the chroma of a one-line picture, keeps its
    // line size.
    if (rows <= 0 || visible <= 0) {
        out.clear();
        outLinesize = visible > 0 ? std::abs(linesize) : 0;
        return true;
    }
    // Widened before abs, so that even the smallest int has a valid magnitude. A stride below the
    // visible bytes is refused because neighbouring rows would overlap.
    const qint64 stride = std::abs(static_cast<qint64>(linesize));
    if (!data || stride < visible)
        return false;
    const auto bytes = static_cast<qsizetype>(stride * rows);
    // A buffer of the right size is reused to save an allocation, but only when no other
    // QByteArray shares it; otherwise a new one replaces it and the other holders keep their
    // bytes.
    if (!out.isDetached() || out.size() != bytes)
        out = QByteArray(bytes, Qt::Uninitialized);
    char* dst = out.data();
    const qint64 padding = stride - visible;
    // Without padding the plane is one contiguous block. A negative line size is excluded because
    // data then points at the row highest in memory, and a block read would run past it.
    if (padding == 0 && linesize > 0) {
        copyBytes(dst, data, static_cast<size_t>(bytes));
        streamFence();
        outLinesize = static_cast<int>(stride);
        return true;
    }
    for (qint64 row = 0; row < rows; ++row) {
        // With a line size of -1920, row 1 is read 1920 bytes before data but written 1920 bytes
        // after dst, so the copy is always top-down.
        const uint8_t* src = data + row * linesize;
        char* line = dst + row * stride;
        copyBytes(line, src, static_cast<size_t>(visible));
        if (padding)
            std::memset(line + visible, 0, static_cast<size_t>(padding));
    }
    streamFence();
    outLinesize = static_cast<int>(stride);
    return true;
}

// Whether every plane the format uses lies, all its rows at its line size, inside one of the
// picture's reference-counted buffers: only then can views of it outlive the decoder's call.
bool inCountedBuffers(const AVFrame* frame, VideoFrame::PixelFormat format)
{
    for (int i = 0; i < 3; ++i) {
        const qint64 rows = VideoFrame::planeRows(format, i, frame->height);
        const qint64 visible = VideoFrame::visibleRowBytes(format, i, frame->width);
        if (rows <= 0 || visible <= 0)
            continue;
        const qint64 linesize = frame->linesize[i];
        // Since visible is positive here, this also turns away negative line sizes; bottom-up
        // pictures are therefore copied and not shared.
        if (!frame->data[i] || linesize < visible)
            return false;
        const AVBufferRef* buffer = av_frame_get_plane_buffer(const_cast<AVFrame*>(frame), i);
        if (!buffer)
            return false;
        const uint8_t* begin = frame->data[i];
        // Compares the bytes left after the plane's start with what its rows need: 1080 rows at
        // line size 1920 need 2,073,600. The first test keeps the subtraction from going negative.
        if (begin < buffer->data || qint64(buffer->size) - (begin - buffer->data) < linesize * rows)
            return false;
    }
    return true;
}

// A cursor over borrowed memory, which must outlive the reader. A failed read leaves the position
// where it was, and the position never passes the end.
class DumpReader {
public:
    DumpReader(const unsigned char* data, qsizetype size) : data_(data), size_(size) {}
    qsizetype remaining() const { return size_ - pos_; }
    bool readInt(qint32& value)
    {
        if (remaining() < 4)
            return false;
        value = qFromLittleEndian<qint32>(data_ + pos_);
        pos_ += 4;
        return true;
    }
    bool readBytes(QByteArray& out, qint32 length)
    {
        // Comparing with the remaining bytes, and not adding length to the position, rules out
        // overflow and rejects a bad length before anything is allocated.
        if (length < 0 || length > remaining())
            return false;
        // This constructor copies the bytes, so a loaded frame does not depend on the caller's
        // buffer.
        out = QByteArray(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        return true;
    }

private:
    const unsigned char* data_;
    qsizetype size_;
    qsizetype pos_ = 0;
};

VideoFrame refuse(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return VideoFrame();
}

// Fixes the byte order to little-endian on every host, as DumpReader::readInt expects.
void appendInt(QByteArray& out, qint32 value)
{
    char bytes[4];
    qToLittleEndian<qint32>(value, bytes);
    out.append(bytes, 4);
}

} // namespace

// Chroma rows of NV12 and I420 round down: a height of 1081 gives 540. Copying, sharing and the
// size check of loadFromBuffer all use this count, so changing it also changes which dumps are
// accepted.
qint64 VideoFrame::planeRows(PixelFormat format, int plane, int height)
{
    if (height <= 0)
        return 0;
    switch (format) {
    case YUYV:
        return plane == 0 ? height : 0;
    case NV12:
        return plane == 0 ? height : plane == 1 ? height / 2 : 0;
    case I420:
        return plane == 0 ? height : (plane == 1 || plane == 2) ? height / 2 : 0;
    case YUVJ:
        return (plane >= 0 && plane <= 2) ? height : 0;
    default:
        return 0;
    }
}

// Widths round up to whole pixel pairs, in 64 bits so that a huge width cannot overflow. A width
// of 1921 gives 3844 bytes for YUYV, 1922 for NV12 chroma and 961 for each I420 chroma plane.
qint64 VideoFrame::visibleRowBytes(PixelFormat format, int plane, int width)
{
    if (width <= 0)
        return 0;
    const qint64 w = width;
    const qint64 halfUp = (w + 1) / 2;
    switch (format) {
    case YUYV:
        return plane == 0 ? 4 * halfUp : 0; // two bytes a pixel, pixels in pairs
    case NV12:
        return plane == 0 ? w : plane == 1 ? 2 * halfUp : 0;
    case I420:
    case YUVJ:
        return plane == 0 ? w : (plane == 1 || plane == 2) ? halfUp : 0;
    default:
        return 0;
    }
}

VideoFrame::VideoFrame(const AVFrame* frame)
{
    copyFrom(frame);
}

void VideoFrame::copyFrom(const AVFrame* frame)
{
    // The copy may be taken from the very picture this frame shares: it stays alive until done.
    const std::shared_ptr<const AVFrame> previous = std::move(decoded_);
    // The format stays None until all planes are copied, so an early return leaves a frame that
    // shows no picture but still reports its size.
    format = None;
    width = frame ? frame->width : 0;
    height = frame ? frame->height : 0;
    linesize0 = linesize1 = linesize2 = 0;
    const PixelFormat fmt = frame ? formatOf(frame->format) : None;
    if (fmt == None) {
        plane0.clear();
        plane1.clear();
        plane2.clear();
        return;
    }

    QByteArray* planes[3] = {&plane0, &plane1, &plane2};
    int* linesizes[3] = {&linesize0, &linesize1, &linesize2};
    // Runs over all three planes even when the format uses fewer, because copyPlane also clears
    // what an earlier picture left in the unused ones.
    for (int i = 0; i < 3; ++i) {
        if (!copyPlane(*planes[i], *linesizes[i], frame->data[i], frame->linesize[i],
                       planeRows(fmt, i, height), visibleRowBytes(fmt, i, width))) {
            // A decoder picture whose rows are shorter than its width: nothing safe to show.
            plane0.clear();
            plane1.clear();
            plane2.clear();
            linesize0 = linesize1 = linesize2 = 0;
            return;
        }
    }
    format = fmt;
}

VideoFrame VideoFrame::sharing(const AVFrame* frame)
{
    const PixelFormat fmt = frame ? formatOf(frame->format) : None;
    if (fmt == None || !inCountedBuffers(frame, fmt))
        return VideoFrame(frame);
    // The clone takes new references to the same buffers and copies no pixels. It is null when
    // allocation fails, and a full copy is then tried instead.
    AVFrame* held = av_frame_clone(frame);
    if (!held)
        return VideoFrame(frame);

    VideoFrame shared;
    // The clone is freed when the last shared_ptr to it goes. av_frame_free takes the address of a
    // non-const pointer and nulls it, hence the local variable.
    shared.decoded_ = std::shared_ptr<const AVFrame>(held, [](const AVFrame* f) {
        auto* owned = const_cast<AVFrame*>(f);
        av_frame_free(&owned);
    });
    shared.format = fmt;
    shared.width = held->width;
    shared.height = held->height;
    QByteArray* planes[3] = {&shared.plane0, &shared.plane1, &shared.plane2};
    int* linesizes[3] = {&shared.linesize0, &shared.linesize1, &shared.linesize2};
    // fromRawData wraps the memory without copying, so these planes are valid only while decoded_
    // holds the clone. inCountedBuffers has already established that line size times rows lies
    // inside the buffer and that the line size is positive.
    for (int i = 0; i < 3; ++i) {
        const qint64 rows = planeRows(fmt, i, held->height);
        const qint64 visible = visibleRowBytes(fmt, i, held->width);
        if (rows <= 0 || visible <= 0) {
            *linesizes[i] = visible > 0 ? std::abs(held->linesize[i]) : 0;
            continue;
        }
        *planes[i] = QByteArray::fromRawData(reinterpret_cast<const char*>(held->data[i]),
                                             static_cast<qsizetype>(held->linesize[i] * rows));
        *linesizes[i] = held->linesize[i];
    }
    return shared;
}

bool VideoFrame::paddingZeroed() const
{
    if (!decoded_)
        return true;
    const int linesizes[3] = {linesize0, linesize1, linesize2};
    // Judged by geometry, without reading the bytes: a shared I420 picture 1366 wide with a luma
    // line size of 1408 has 42 padding bytes a row and gives false.
    for (int i = 0; i < 3; ++i)
        if (planeRows(format, i, height) > 0 && linesizes[i] > visibleRowBytes(format, i, width))
            return false;
    return true;
}

VideoFrame VideoFrame::withZeroedPadding() const
{
    // The returned frame may therefore still share the decoder picture; only one with padding is
    // copied.
    if (paddingZeroed())
        return *this;
    // The copy keeps the line sizes and changes only the padding, so offsets computed for the
    // shared planes remain valid in it.
    VideoFrame clean;
    clean.width = width;
    clean.height = height;
    const QByteArray* from[3] = {&plane0, &plane1, &plane2};
    const int fromLinesizes[3] = {linesize0, linesize1, linesize2};
    QByteArray* to[3] = {&clean.plane0, &clean.plane1, &clean.plane2};
    int* toLinesizes[3] = {&clean.linesize0, &clean.linesize1, &clean.linesize2};
    for (int i = 0; i < 3; ++i) {
        const qint64 rows = planeRows(format, i, height);
        const qint64 visible = visibleRowBytes(format, i, width);
        // The planes are public: one replaced by a shorter one must not be read past its end.
        const bool fits = rows <= 0 || visible <= 0
            || (fromLinesizes[i] >= visible && from[i]->size() >= qint64(fromLinesizes[i]) * rows);
        if (!fits || !copyPlane(*to[i], *toLinesizes[i], reinterpret_cast<const uint8_t*>(from[i]->constData()),
                                fromLinesizes[i], rows, visible)) {
            // Same outcome as a failed copyFrom: no format and no planes, but the size is kept.
            VideoFrame none;
            none.width = width;
            none.height = height;
            return none;
        }
    }
    clean.format = format;
    return clean;
}

VideoFrame VideoFrame::loadFromBuffer(const unsigned char* buffer, qsizetype size, QString* error)
{
    if (error)
        error->clear();
    // Empty input gives an empty frame with the error text left clear, so a caller cannot tell it
    // from success by the text alone.
    if (!buffer || size == 0)
        return VideoFrame();
    // The least a dump can hold is nine 4-byte integers: format, width, height, three plane
    // lengths and three line sizes.
    if (size < 36)
        return refuse(error, QStringLiteral("Frame file is too short (%1 bytes, at least 36 needed).")
                                 .arg(size));

    DumpReader in(buffer, size);
    qint32 fmt = 0, w = 0, h = 0;
    // The results of these three reads can be ignored because the length check above guarantees
    // their 12 bytes.
    in.readInt(fmt);
    in.readInt(w);
    in.readInt(h);
    QByteArray planes[3];
    for (int i = 0; i < 3; ++i) {
        qint32 length = 0;
        if (!in.readInt(length))
            return refuse(error, QStringLiteral("Frame file ends before the length of plane %1.").arg(i));
        if (length < 0)
            return refuse(error, QStringLiteral("Frame file gives plane %1 a negative length (%2).")
                                     .arg(i)
                                     .arg(length));
        if (!in.readBytes(planes[i], length))
            return refuse(error, QStringLiteral("Frame file is shorter than plane %1 (%2 bytes) says.")
                                     .arg(i)
                                     .arg(length));
    }
    qint32 ls[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        if (!in.readInt(ls[i]))
            return refuse(error, QStringLiteral("Frame file ends before its line sizes."));
    if (in.remaining() != 0)
        return refuse(error, QStringLiteral("Frame file has %1 bytes after its line sizes.")
                                 .arg(in.remaining()));

    // Must come before the cast, and relies on None and YUVJ being the lowest and highest
    // enumerators; a format added outside that range would be refused.
    if (fmt < None || fmt > YUVJ)
        return refuse(error, QStringLiteral("Frame file has an unknown pixel format (%1).").arg(fmt));
    const auto pf = static_cast<PixelFormat>(fmt);
    if (pf == None) {
        // A dump of an undecodable picture: nothing to show, but not malformed either.
        VideoFrame none;
        // This branch returns before the size check, so negative values are raised to 0 here.
        none.width = std::max(w, 0);
        none.height = std::max(h, 0);
        return none;
    }
    // Needed before the plane checks: a width or height of zero would make the expected planes
    // empty, and a dump with no data would pass them.
    if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension)
        return refuse(error, QStringLiteral("Frame file has an invalid size (%1x%2).").arg(w).arg(h));

    for (int i = 0; i < 3; ++i) {
        const qint64 rows = planeRows(pf, i, h);
        const qint64 visible = visibleRowBytes(pf, i, w);
        // A used plane needs a line size of at least its visible bytes, an unused one exactly 0.
        // In NV12 at width 1920, plane 0 needs 1920 or more and plane 2 needs 0.
        if (ls[i] < 0 || (visible == 0 && ls[i] != 0) || (rows > 0 && ls[i] < visible))
            return refuse(error, QStringLiteral("Frame file has an invalid line size %1 for plane %2.")
                                     .arg(ls[i])
                                     .arg(i));
        // An exact match means that row offsets computed from the line size stay inside the plane
        // for every row.
        if (planes[i].size() != rows * ls[i])
            return refuse(error, QStringLiteral("Plane %1 of the frame file holds %2 bytes, %3 expected.")
                                     .arg(i)
                                     .arg(planes[i].size())
                                     .arg(rows * ls[i]));
    }

    VideoFrame frame;
    frame.format = pf;
    frame.width = w;
    frame.height = h;
    frame.plane0 = planes[0];
    frame.plane1 = planes[1];
    frame.plane2 = planes[2];
    frame.linesize0 = ls[0];
    frame.linesize1 = ls[1];
    frame.linesize2 = ls[2];
    return frame;
}

VideoFrame VideoFrame::loadFromBuffer(const QByteArray& bytes, QString* error)
{
    return loadFromBuffer(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(),
                          error);
}

QByteArray VideoFrame::saveToBuffer() const
{
    // Recurses once at most, since the frame from withZeroedPadding holds no decoder picture and
    // so counts as zeroed.
    if (!paddingZeroed())
        return withZeroedPadding().saveToBuffer();
    QByteArray out;
    out.reserve(36 + plane0.size() + plane1.size() + plane2.size());
    // The order of these writes is the file format and must stay in step with the reads in
    // loadFromBuffer. A frame without a format is written too, with its size, and loads back as
    // such.
    appendInt(out, format);
    appendInt(out, width);
    appendInt(out, height);
    for (const QByteArray* plane : {&plane0, &plane1, &plane2}) {
        appendInt(out, static_cast<qint32>(plane->size()));
        out.append(*plane);
    }
    appendInt(out, linesize0);
    appendInt(out, linesize1);
    appendInt(out, linesize2);
    return out;
}
