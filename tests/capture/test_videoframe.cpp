/*
 * Tests how VideoFrame takes over FFmpeg pictures, by copy or by sharing their buffers, and how it
 * is dumped to bytes and loaded again. Helpers build AVFrames whose visible bytes follow a fixed
 * pattern while the row padding holds garbage, so a leak of padding into a plane, checksum or dump
 * shows up as a difference. The copying constructor supplies the reference frame that shared
 * frames are compared with. Other helpers assemble dumps field by field, which lets the loader be
 * fed lengths, sizes and line sizes that contradict each other.
 */
#include "media/videoframe.h"

#include "media/crcchecker.h"

#include <QtEndian>
#include <QTest>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>

namespace {

// av_frame_free takes the address of the pointer, frees the frame and drops its buffer references.
// It nulls only the local copy f, which is harmless here because the unique_ptr is done with its
// own.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using AVFramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A decoder picture whose visible bytes follow a pattern and whose padding holds garbage.
AVFramePtr makePicture(AVPixelFormat format, int width, int height, int align, uint8_t garbage = 0xAB)
{
    // Format, width and height must be set before av_frame_get_buffer, which derives line sizes
    // and buffer sizes from them. A larger align widens the lines: 62 luma bytes aligned to 64
    // leave 2 bytes of padding in each row.
    AVFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), align) < 0)
        return nullptr;
    // The garbage covers whole buffers, picture bytes included, so the visible part has to be
    // filled after this call. Unused buf entries are null.
    for (AVBufferRef* buffer : frame->buf)
        if (buffer)
            std::memset(buffer->data, garbage, buffer->size);
    return frame;
}

// Steps of 7 per row, 3 per column and 1 per plane make a shifted row, column or swapped plane
// visible: plane 1, row 2, column 5 holds 14 + 15 + 1 = 30. Rows are reached through the line size
// and only `visible` bytes are written, so the padding keeps its garbage.
void fillVisible(AVFrame* frame, int plane, qint64 rows, qint64 visible)
{
    for (qint64 r = 0; r < rows; ++r)
        for (qint64 c = 0; c < visible; ++c)
            frame->data[plane][r * frame->linesize[plane] + c] = uint8_t((r * 7 + c * 3 + plane) & 0xFF);
}

// The explicit length of 4 matters because small values contain zero bytes: 62 becomes 3E 00 00
// 00.
QByteArray le32(qint32 v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    return QByteArray(b, 4);
}

// A dump assembled field by field, so malformed ones can be built on purpose.
QByteArray dump(qint32 format, qint32 w, qint32 h, const QList<QPair<qint32, QByteArray>>& planes,
                const QList<qint32>& linesizes)
{
    // Layout: format, width and height, then each plane as a length followed by its bytes, then
    // the line sizes. The length is passed apart from the bytes and is not checked against them,
    // so a dump can claim more or less than it carries.
    QByteArray out = le32(format) + le32(w) + le32(h);
    for (const auto& [length, bytes] : planes)
        out += le32(length) + bytes;
    for (qint32 l : linesizes)
        out += le32(l);
    return out;
}

// Fills the visible part of every plane the format uses.
void fillPicture(AVFrame* frame)
{
    // A throwaway copy of the picture translates the FFmpeg format into VideoFrame's own, which
    // planeRows and visibleRowBytes expect. The loop ends at the first null data pointer, so NV12
    // stops after two planes.
    const VideoFrame::PixelFormat format = VideoFrame(frame).format;
    for (int p = 0; p < 3 && frame->data[p]; ++p)
        fillVisible(frame, p, VideoFrame::planeRows(format, p, frame->height),
                    VideoFrame::visibleRowBytes(format, p, frame->width));
}

uint32_t checksumOf(const VideoFrame& frame)
{
    // A failed calculation aborts the run; returning 0 instead would let two failures compare as
    // equal checksums.
    uint32_t crc = 0;
    if (!CrcChecker::calculateCRC(frame, crc))
        qFatal("no checksum for a frame of format %d", int(frame.format));
    return crc;
}

// Returned as a list so that one QCOMPARE covers all three planes by content, whether or not they
// share storage.
QList<QByteArray> planesOf(const VideoFrame& f)
{
    return {f.plane0, f.plane1, f.plane2};
}

// With 62 visible bytes in lines of 64, the planes take 64 * 31 = 1984 and 64 * 15 = 960 bytes.
// The frame copies them, so it can outlive the local picture.
VideoFrame sampleNv12()
{
    auto picture = makePicture(AV_PIX_FMT_NV12, 62, 31, 64);
    fillVisible(picture.get(), 0, 31, 62);
    fillVisible(picture.get(), 1, 15, 62);
    return VideoFrame(picture.get());
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and its
// namesake then runs once per row, fetching columns by name; the name and type in QFETCH must
// match those in addColumn.
class TestVideoFrame : public QObject {
    Q_OBJECT
private slots:
    void defaultFrameIsEmpty()
    {
        const VideoFrame f;
        QCOMPARE(f.format, VideoFrame::None);
        QCOMPARE(f.width, 0);
        QCOMPARE(f.height, 0);
        QVERIFY(f.plane0.isEmpty() && f.plane1.isEmpty() && f.plane2.isEmpty());
        QCOMPARE(f.linesize0 + f.linesize1 + f.linesize2, 0);
    }

    // The rows and visible columns hold one number per plane: how many lines it has and how many
    // bytes of each line belong to the picture. A 0 marks a plane the format does not use.
    void fromDecodedPicture_data()
    {
        QTest::addColumn<int>("avFormat");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("align");
        QTest::addColumn<int>("expectedFormat");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QList<int>>("visible");

        QTest::newRow("nv12 1080p") << int(AV_PIX_FMT_NV12) << 1920 << 1080 << 1 << int(VideoFrame::NV12)
                                    << QList<int>{1080, 540, 0} << QList<int>{1920, 1920, 0};
        // Chroma rows round down: 1081 / 2 gives 540, so the last luma row has no chroma row of
        // its own.
        QTest::newRow("yuv420p odd height") << int(AV_PIX_FMT_YUV420P) << 1920 << 1081 << 1
                                            << int(VideoFrame::I420) << QList<int>{1081, 540, 540}
                                            << QList<int>{1920, 960, 960};
        QTest::newRow("yuvj420p") << int(AV_PIX_FMT_YUVJ420P) << 640 << 480 << 32 << int(VideoFrame::I420)
                                  << QList<int>{480, 240, 240} << QList<int>{640, 320, 320};
        // 4:2:2 halves chroma in width only, hence 640 bytes across but all 720 rows.
        QTest::newRow("yuvj422p full chroma rows") << int(AV_PIX_FMT_YUVJ422P) << 1280 << 720 << 32
                                                   << int(VideoFrame::YUVJ) << QList<int>{720, 720, 720}
                                                   << QList<int>{1280, 640, 640};
        // Packed pixels take two bytes each in a single plane: 638 * 2 = 1276 visible bytes, which
        // an alignment of 64 extends to 1280.
        QTest::newRow("yuyv422 padded rows") << int(AV_PIX_FMT_YUYV422) << 638 << 10 << 64 << int(VideoFrame::YUYV)
                                             << QList<int>{10, 0, 0} << QList<int>{1276, 0, 0};
        // Chroma width rounds up while chroma height rounds down: 101 pixels need 51 pairs of two
        // bytes, which is 102, and 9 rows give 4. The chroma row is thus one byte longer than the
        // luma row.
        QTest::newRow("nv12 odd width padded") << int(AV_PIX_FMT_NV12) << 101 << 9 << 64 << int(VideoFrame::NV12)
                                               << QList<int>{9, 4, 0} << QList<int>{101, 102, 0};
    }

    // Planes keep the decoder's line sizes; picture bytes are copied and padding is zeroed.
    void fromDecodedPicture()
    {
        QFETCH(int, avFormat);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, align);
        QFETCH(int, expectedFormat);
        QFETCH(QList<int>, rows);
        QFETCH(QList<int>, visible);

        auto picture = makePicture(AVPixelFormat(avFormat), width, height, align);
        QVERIFY(picture);
        // Planes with 0 expected rows are skipped, as their data pointer may be null.
        for (int p = 0; p < 3; ++p)
            if (rows[p])
                fillVisible(picture.get(), p, rows[p], visible[p]);

        const VideoFrame f(picture.get());
        QCOMPARE(int(f.format), expectedFormat);
        QCOMPARE(f.width, width);
        QCOMPARE(f.height, height);
        const QByteArray* planes[3] = {&f.plane0, &f.plane1, &f.plane2};
        const int linesizes[3] = {f.linesize0, f.linesize1, f.linesize2};
        for (int p = 0; p < 3; ++p) {
            if (!rows[p]) {
                QVERIFY(planes[p]->isEmpty());
                QCOMPARE(linesizes[p], 0);
                continue;
            }
            QCOMPARE(linesizes[p], picture->linesize[p]);
            // The size includes the padding of the last row too: the YUYV row of the table needs
            // 1280 * 10 = 12800 bytes.
            QCOMPARE(planes[p]->size(), qsizetype(linesizes[p]) * rows[p]);
            for (int r = 0; r < rows[p]; ++r) {
                const char* src = reinterpret_cast<const char*>(picture->data[p]) + r * picture->linesize[p];
                const char* dst = planes[p]->constData() + qsizetype(r) * linesizes[p];
                QVERIFY2(std::memcmp(src, dst, visible[p]) == 0, qPrintable(QString("plane %1 row %2").arg(p).arg(r)));
                // The source holds 0xAB in these positions, so a zero here can't have come from
                // copying whole lines.
                for (int c = visible[p]; c < linesizes[p]; ++c)
                    QVERIFY2(dst[c] == 0, qPrintable(QString("padding of plane %1 row %2").arg(p).arg(r)));
            }
        }
    }

    // The frame owns its bytes: the decoder may overwrite its buffers at once.
    void copyIsDeep()
    {
        auto picture = makePicture(AV_PIX_FMT_NV12, 64, 4, 1);
        fillVisible(picture.get(), 0, 4, 64);
        const VideoFrame f(picture.get());
        const QByteArray before = f.plane0;
        // With an alignment of 1, rows of 64 pixels have no padding, so 64 * 4 = 256 bytes are
        // exactly the luma plane.
        std::memset(picture->data[0], 0x55, 64 * 4);
        QCOMPARE(f.plane0, before);
    }

    // `shared` is whether the frame may hold the decoder's buffers, and `padded` whether it then
    // still has garbage past its rows. The last two rows are 62 wide but not `padded`, because
    // they end up as copies, whose padding is already zeroed.
    void sharedPictureOrCopy_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("padded");
        QTest::newRow("padded rows in counted buffers") << "counted" << 62 << true << true;
        QTest::newRow("rows filling their lines in counted buffers") << "counted" << 64 << true << false;
        QTest::newRow("bottom-up rows") << "bottom-up" << 62 << false << false;
        QTest::newRow("rows in memory nobody counts") << "uncounted" << 62 << false << false;
    }

    // A decoded picture is handed over as views of its own buffers, which the frame keeps
    // alive after the decoder has let go; a picture that cannot be held that way is copied,
    // with the same planes a copy always had. Only a shared picture with bytes past its rows
    // is copied again to zero them, for its checksum or dump.
    void sharedPictureOrCopy()
    {
        QFETCH(QString, layout);
        QFETCH(int, width);
        QFETCH(bool, shared);
        QFETCH(bool, padded);
        auto picture = makePicture(AV_PIX_FMT_NV12, width, 31, 64);
        // Guards the premise of the shared rows: at an alignment of 64, width 62 must leave
        // padding and width 64 must not. For copied rows `padded` describes the result rather than
        // the input, so they are not checked.
        if (shared)
            QVERIFY2((picture->linesize[0] > width) == padded, "the decoder's lines are not as the row needs");
        fillPicture(picture.get());
        // Taken before the layout is changed below, so it holds the planes in normal row order.
        const VideoFrame reference(picture.get());
        QByteArray loose; // the picture's bytes in a buffer of no reference count
        if (layout == "bottom-up") {
            // The same picture stored last row first: rows are walked with a negative stride.
            auto flipped = makePicture(AV_PIX_FMT_NV12, 62, 31, 64);
            const int rows[2] = {31, 15};
            for (int p = 0; p < 2; ++p) {
                for (int r = 0; r < rows[p]; ++r)
                    std::memcpy(flipped->data[p] + qsizetype(rows[p] - 1 - r) * flipped->linesize[p],
                                picture->data[p] + qsizetype(r) * picture->linesize[p], size_t(picture->linesize[p]));
                flipped->data[p] += qsizetype(rows[p] - 1) * flipped->linesize[p];
                flipped->linesize[p] = -flipped->linesize[p];
            }
            // This frees the original picture; `reference` is unaffected, being a copy.
            picture = std::move(flipped);
        } else if (layout == "uncounted") {
            // The whole first buffer is copied and both planes are addressed as offsets into it,
            // which relies on luma and chroma lying in that one buffer. The offsets must be worked
            // out before the unref, which can free the memory and nulls buf[0]. `loose` has to
            // live as long as the picture points into it.
            loose = QByteArray(reinterpret_cast<const char*>(picture->buf[0]->data), qsizetype(picture->buf[0]->size));
            const qsizetype chroma = picture->data[1] - picture->buf[0]->data;
            const qsizetype luma = picture->data[0] - picture->buf[0]->data;
            av_buffer_unref(&picture->buf[0]);
            picture->data[0] = reinterpret_cast<uint8_t*>(loose.data()) + luma;
            picture->data[1] = reinterpret_cast<uint8_t*>(loose.data()) + chroma;
        }

        VideoFrame frame = VideoFrame::sharing(picture.get());
        QCOMPARE(frame.sharesDecodedPicture(), shared);
        QCOMPARE(frame.paddingZeroed(), !padded); // the garbage past the rows is the decoder's
        // Equal addresses, not just equal bytes, show that nothing was copied.
        if (shared)
            QCOMPARE(frame.plane0.constData(), reinterpret_cast<const char*>(picture->data[0]));
        QCOMPARE(frame.format, reference.format);
        // For the bottom-up picture this also requires the copy to have a positive line size, like
        // the reference.
        QCOMPARE(frame.linesize0, reference.linesize0);
        QCOMPARE(frame.linesize1, reference.linesize1);
        const VideoFrame clean = frame.withZeroedPadding();
        QCOMPARE(planesOf(clean), planesOf(reference));
        QVERIFY(clean.paddingZeroed());
        if (shared && !padded)
            QVERIFY2(clean.plane0.constData() == frame.plane0.constData() && clean.plane1.constData() == frame.plane1.constData(),
                     "a picture without padding was copied");

        // The decoder lets go of its picture: the frame's own hold keeps the bytes (ASan would
        // see a read of freed memory otherwise).
        if (shared) {
            // From here on the picture's data pointers are null, so the checks below use only
            // `frame` and `reference`.
            av_frame_unref(picture.get());
            QCOMPARE(planesOf(frame.withZeroedPadding()), planesOf(reference));
            // A write into a shared frame's plane lands in a copy of its own.
            const VideoFrame sibling = frame;
            // The pattern's first byte is 0, so 0x7F is a real change. Non-const access to the
            // QByteArray detaches it from the storage `sibling` still uses.
            frame.plane0[0] = char(0x7F);
            // Only the 62 visible bytes are compared: in the padded case the sibling's line goes
            // on with garbage where the reference has zeros.
            QCOMPARE(sibling.plane0.left(62), reference.plane0.left(62));
        }
    }

    // Each width leaves padding at an alignment of 64, which the test insists on: 62 and 33 extend
    // to 64, 600 * 2 = 1200 to 1216, and 200 to 256.
    void paddingNeverReachesChecksumOrDump_data()
    {
        QTest::addColumn<int>("avFormat");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("nv12") << int(AV_PIX_FMT_NV12) << 62 << 31;
        QTest::newRow("yuv420p odd size") << int(AV_PIX_FMT_YUV420P) << 33 << 17;
        QTest::newRow("yuyv422 masked rows") << int(AV_PIX_FMT_YUYV422) << 600 << 40;
        QTest::newRow("yuvj422p masked rows") << int(AV_PIX_FMT_YUVJ422P) << 200 << 64;
    }

    // A shared picture's checksum and dump are those of the same picture with its padding
    // zeroed, whatever the decoder left there, and reading them leaves the decoder's bytes be.
    void paddingNeverReachesChecksumOrDump()
    {
        QFETCH(int, avFormat);
        QFETCH(int, width);
        QFETCH(int, height);
        // The same pattern over two different garbage values gives pictures that look alike but
        // differ in raw bytes. Any padding that slipped into a result would make at least one of
        // them differ from `zeroed`.
        auto first = makePicture(AVPixelFormat(avFormat), width, height, 64, 0xAB);
        auto second = makePicture(AVPixelFormat(avFormat), width, height, 64, 0x3C);
        fillPicture(first.get());
        fillPicture(second.get());
        const VideoFrame zeroed(first.get());
        const VideoFrame sharedFirst = VideoFrame::sharing(first.get());
        const VideoFrame sharedSecond = VideoFrame::sharing(second.get());
        QVERIFY(sharedFirst.sharesDecodedPicture() && sharedSecond.sharesDecodedPicture());
        QVERIFY2(!sharedFirst.paddingZeroed(), "the case needs a picture with padding");
        QVERIFY(sharedFirst.plane0 != sharedSecond.plane0); // they differ in their padding alone

        QCOMPARE(checksumOf(sharedFirst), checksumOf(zeroed));
        QCOMPARE(checksumOf(sharedSecond), checksumOf(zeroed));
        QCOMPARE(sharedFirst.saveToBuffer(), zeroed.saveToBuffer());
        QCOMPARE(sharedSecond.saveToBuffer(), zeroed.saveToBuffer());
        QCOMPARE(CrcChecker::blackFrameTest(sharedFirst), CrcChecker::blackFrameTest(zeroed));
        // The last byte of the first line is padding, given the check above. Finding 0xAB there
        // shows the zeroing was done in a copy and not in the decoder's buffer.
        QCOMPARE(static_cast<unsigned char>(first->data[0][first->linesize[0] - 1]), 0xAB);
    }

    void unknownDecoderFormatKeepsSize()
    {
        // RGB24 maps to no VideoFrame format, so the constructor takes no planes, yet the
        // dimensions still carry over.
        auto picture = makePicture(AV_PIX_FMT_RGB24, 320, 200, 32);
        const VideoFrame f(picture.get());
        QCOMPARE(f.format, VideoFrame::None);
        QCOMPARE(f.width, 320);
        QCOMPARE(f.height, 200);
        QVERIFY(f.plane0.isEmpty() && f.plane1.isEmpty() && f.plane2.isEmpty());
    }

    void dumpRoundTripIsBitEqual_data()
    {
        QTest::addColumn<int>("avFormat");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("nv12") << int(AV_PIX_FMT_NV12) << 62 << 31;
        QTest::newRow("yuv420p") << int(AV_PIX_FMT_YUV420P) << 33 << 17;
        QTest::newRow("yuyv422") << int(AV_PIX_FMT_YUYV422) << 40 << 8;
        QTest::newRow("yuvj422p") << int(AV_PIX_FMT_YUVJ422P) << 50 << 6;
    }

    void dumpRoundTripIsBitEqual()
    {
        QFETCH(int, avFormat);
        QFETCH(int, width);
        QFETCH(int, height);
        auto picture = makePicture(AVPixelFormat(avFormat), width, height, 64);
        const VideoFrame::PixelFormat format = VideoFrame(picture.get()).format;
        for (int p = 0; p < 3 && picture->data[p]; ++p)
            fillVisible(picture.get(), p, VideoFrame::planeRows(format, p, height),
                        VideoFrame::visibleRowBytes(format, p, width));
        const VideoFrame original(picture.get());
        const QByteArray bytes = original.saveToBuffer();
        // The 36 bytes are nine 32-bit fields: format, width and height, three plane lengths and
        // three line sizes. Absent planes still write their length and line size. For NV12 the
        // total is 36 + 1984 + 960 = 2980.
        QCOMPARE(bytes.size(), 36 + original.plane0.size() + original.plane1.size() + original.plane2.size());
        // The fixed fields sit where the file layout puts them, little-endian.
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData()), qint32(original.format));
        // Offset 12 follows format, width and height, so it is the length of plane 0. The three
        // line sizes close the dump, which puts the first of them 12 bytes before the end.
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 12), qint32(original.plane0.size()));
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + bytes.size() - 12), qint32(original.linesize0));

        QString error;
        const VideoFrame back = VideoFrame::loadFromBuffer(bytes, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(back.format, original.format);
        QCOMPARE(back.width, original.width);
        QCOMPARE(back.height, original.height);
        QCOMPARE(back.plane0, original.plane0);
        QCOMPARE(back.plane1, original.plane1);
        QCOMPARE(back.plane2, original.plane2);
        QCOMPARE(back.linesize0, original.linesize0);
        QCOMPARE(back.linesize1, original.linesize1);
        QCOMPARE(back.linesize2, original.linesize2);
        // Saving the loaded frame again must give the same bytes, so nothing is lost or normalised
        // on the way through.
        QCOMPARE(back.saveToBuffer(), bytes);
    }

    void emptyOrNullBufferGivesEmptyFrame()
    {
        // A null pointer yields an empty frame even when the length claims 100 bytes, so it must
        // be tested before anything is read.
        QCOMPARE(VideoFrame::loadFromBuffer(nullptr, 100).format, VideoFrame::None);
        QString error;
        const VideoFrame f = VideoFrame::loadFromBuffer(QByteArray(), &error);
        QCOMPARE(f.format, VideoFrame::None);
        // No data is not treated as an error, unlike a dump that is cut short: the message stays
        // empty.
        QVERIFY(error.isEmpty());
    }

    // The reason is a fragment of the expected message, so a dump refused by a check with another
    // message fails the row as well.
    void malformedDumpIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");

        const QByteArray good = sampleNv12().saveToBuffer();
        // Correct plane sizes for 62 x 31 at a line size of 64. Rows below depart from these to
        // break a particular rule.
        const int l0 = 64 * 31, l1 = 64 * 15;
        const QByteArray p0(l0, 1), p1(l1, 2);

        // One byte less than the 36 that the fixed fields need.
        QTest::newRow("shorter than the fixed fields") << good.left(35) << "too short";
        // The cut keeps 16 bytes up to and including plane 0's length, all of plane 0, plane 1's
        // length and 100 of its 960 bytes.
        QTest::newRow("truncated in plane 1") << good.left(16 + l0 + 4 + 100) << "shorter than plane 1";
        // Leaves half of the last 4-byte line size.
        QTest::newRow("truncated in the line sizes") << good.left(good.size() - 2) << "before its line sizes";
        QTest::newRow("trailing bytes") << good + QByteArray(3, 0) << "after its line sizes";
        // The zeros appended at the end keep the dump long enough, so it is the sign of the length
        // that has to be noticed and not a lack of bytes.
        QTest::newRow("negative plane length")
            << dump(2, 62, 31, {{-5, {}}, {l1, p1}, {0, {}}}, {64, 64, 0}) + QByteArray(l0, 0) << "negative length";
        // This is the largest 32-bit value; added to the 16 bytes before the plane it would
        // overflow a 32-bit offset and could slip past a bounds check.
        QTest::newRow("length past the end")
            << dump(2, 62, 31, {{0x7FFFFFFF, p0}}, {}) << "shorter than plane 0";
        // The stated length matches the bytes, but 1920 is one 64-byte line short of the 1984 that
        // 31 rows need.
        QTest::newRow("short plane for its line size")
            << dump(2, 62, 31, {{l0 - 64, p0.left(l0 - 64)}, {l1, p1}, {0, {}}}, {64, 64, 0}) << "Plane 0";
        // Length and line size agree (60 * 31 = 1860), so only the comparison with the 62 visible
        // bytes can catch this.
        QTest::newRow("line size below the width")
            << dump(2, 62, 31, {{60 * 31, QByteArray(60 * 31, 1)}, {l1, p1}, {0, {}}}, {60, 64, 0}) << "line size";
        // Plane 1 has a line size of 32 but no bytes, in a format that needs it.
        QTest::newRow("chroma plane missing")
            << dump(3, 62, 31, {{l0, p0}, {0, {}}, {0, {}}}, {64, 32, 32}) << "Plane 1";
        QTest::newRow("unknown pixel format")
            << dump(9, 62, 31, {{l0, p0}, {l1, p1}, {0, {}}}, {64, 64, 0}) << "unknown pixel format";
        QTest::newRow("negative width")
            << dump(2, -62, 31, {{l0, p0}, {l1, p1}, {0, {}}}, {64, 64, 0}) << "invalid size";
        // The third plane is empty, as it should be here, so its line size has to be 0.
        QTest::newRow("line size of an absent plane")
            << dump(2, 62, 31, {{l0, p0}, {l1, p1}, {0, {}}}, {64, 64, 64}) << "line size";
        // 0x40000000 squared is 2^60, far beyond 32-bit arithmetic, while the file is just the 36
        // fixed bytes. The size must be refused before it is used to compute or reserve anything.
        QTest::newRow("huge size, tiny file")
            << dump(1, 0x40000000, 0x40000000, {{0, {}}, {0, {}}, {0, {}}}, {0x7FFFFFFF, 0, 0}) << "invalid size";
        // Consistent planes, but taller than any picture the preview can draw.
        QTest::newRow("taller than any frame")
            << dump(3, 2, 16386, {{2 * 16386, QByteArray(2 * 16386, 1)}, {8193, QByteArray(8193, 2)}, {8193, QByteArray(8193, 3)}},
                    {2, 1, 1})
            << "invalid size";
    }

    void malformedDumpIsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QString error;
        const VideoFrame f = VideoFrame::loadFromBuffer(bytes, &error);
        QCOMPARE(f.format, VideoFrame::None);
        // A refused dump must not leave behind planes that were read before the fault was found.
        QVERIFY(f.plane0.isEmpty() && f.plane1.isEmpty() && f.plane2.isEmpty());
        QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    }

    // Every cut of a valid dump is refused without reading past its end (ASan watches).
    void everyTruncationIsRefused()
    {
        // The loop starts at 1 because an empty buffer is accepted without an error, and stops
        // before the full 2980 bytes, which are valid. The error string is new in each pass, so a
        // message from an earlier cut cannot satisfy the check.
        const QByteArray good = sampleNv12().saveToBuffer();
        for (qsizetype n = 1; n < good.size(); ++n) {
            // A copy of exactly n bytes, so any read past the end is caught.
            std::unique_ptr<unsigned char[]> cut(new unsigned char[n]);
            std::memcpy(cut.get(), good.constData(), n);
            QString error;
            QCOMPARE(VideoFrame::loadFromBuffer(cut.get(), n, &error).format, VideoFrame::None);
            QVERIFY(!error.isEmpty());
        }
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include is
// required because the Q_OBJECT class is defined in a source file instead of a header.
QTEST_GUILESS_MAIN(TestVideoFrame)
#include "test_videoframe.moc"
