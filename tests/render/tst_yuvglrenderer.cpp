// The preview renderer on a real OpenGL context (Mesa under Xvfb): each pixel format drawn and
// read back from the framebuffer, padded rows, frames that arrive without a context, the size
// hint and the full-screen request.
#include "media/yuvglrenderer.h"

#include "keepgldrivers.h"
#include "testdeadline.h"
#include "virtualclock.h"

#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace {

struct Yuv {
    int y, u, v;
};

// The test picture: four quadrants of flat colour, so subsampled chroma is exact.
const Yuv kQuadrants[4] = {
    {81, 90, 240},   // top left: red
    {145, 54, 34},   // top right: green
    {41, 240, 110},  // bottom left: blue
    {180, 128, 128}, // bottom right: light grey
};

// The lower half adds 2 to the index and the right half adds 1. In a 32x16 picture (20,3) gives
// index 1, green. The middle column and row belong to the right and bottom quadrants.
Yuv pictureAt(int x, int y, int width, int height)
{
    return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

// The conversion the renderer is to apply: the limited-range matrix, for every format.
QColor expectedColor(const Yuv& c)
{
    // Red (81, 90, 240) gives y = 0.297, u = -0.147 and v = 0.441, so the channels come to about
    // 1.0006, -0.004 and 0.0004. The clamp is needed for the first two, and the result is
    // (255,0,0).
    const double k = 256.0 / 220.0;
    const double y = k * (c.y / 255.0 - 0.0625);
    const double u = c.u / 255.0 - 0.5;
    const double v = c.v / 255.0 - 0.5;
    auto channel = [](double value) { return int(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); };
    return QColor(channel(y + 1.370705 * k * v),
                  channel(y - 0.337633 * k * u - 0.698001 * k * v),
                  channel(y + 1.732446 * k * u));
}

// Builds a frame of the test picture in the given layout, rows padded to `padding` extra
// bytes filled with a value that would show if the padding were drawn.
VideoFrame makeFrame(VideoFrame::PixelFormat format, int w, int h, int padding)
{
    VideoFrame f;
    f.format = format;
    f.width = w;
    f.height = h;
    // byteAt receives a byte offset within the row, not a pixel column; each format below turns it
    // into a pixel position. The last row is padded like the others, so a plane holds linesize *
    // rows bytes.
    auto fillPlane = [&](QByteArray& plane, int& linesize, int rowBytes, int rows,
                         const std::function<char(int x, int row)>& byteAt) {
        linesize = rowBytes + padding;
        plane = QByteArray(qsizetype(linesize) * rows, char(0xEE));
        for (int row = 0; row < rows; ++row)
            for (int x = 0; x < rowBytes; ++x)
                plane[row * linesize + x] = byteAt(x, row);
    };
    switch (format) {
    case VideoFrame::YUYV:
        fillPlane(f.plane0, f.linesize0, 2 * w, h, [&](int x, int row) {
            // Four bytes, Y U Y V, carry two pixels, and all four are taken from the left pixel of
            // the pair. Byte 37 belongs to group 9, thus pixel 18, and 37 % 4 = 1 makes it the U.
            // Nothing is lost by this as long as the quadrant edge lies on an even column.
            const Yuv c = pictureAt((x / 4) * 2, row, w, h);
            switch (x % 4) {
            case 0:
            case 2:
                return char(c.y);
            case 1:
                return char(c.u);
            default:
                return char(c.v);
            }
        });
        break;
    case VideoFrame::NV12:
        fillPlane(f.plane0, f.linesize0, w, h, [&](int x, int row) { return char(pictureAt(x, row, w, h).y); });
        fillPlane(f.plane1, f.linesize1, w, h / 2, [&](int x, int row) {
            // U and V alternate in a half-height plane that is as many bytes wide as the picture.
            // For 32x16, byte 17 of row 3 stands for pixel (16,6) and is odd, so it holds the V of
            // the top right quadrant, 34.
            const Yuv c = pictureAt((x / 2) * 2, row * 2, w, h);
            return char(x % 2 ? c.v : c.u);
        });
        break;
    case VideoFrame::I420:
    case VideoFrame::YUVJ: {
        // Both layouts halve the chroma columns, but only I420 halves the rows too: a 32x16
        // picture has 16x8 chroma samples as I420 and 16x16 as YUVJ. rowScale leads a chroma row
        // back to its picture row.
        const int chromaRows = format == VideoFrame::I420 ? h / 2 : h;
        const int rowScale = format == VideoFrame::I420 ? 2 : 1;
        fillPlane(f.plane0, f.linesize0, w, h, [&](int x, int row) { return char(pictureAt(x, row, w, h).y); });
        fillPlane(f.plane1, f.linesize1, w / 2, chromaRows,
                  [&](int x, int row) { return char(pictureAt(x * 2, row * rowScale, w, h).u); });
        fillPlane(f.plane2, f.linesize2, w / 2, chromaRows,
                  [&](int x, int row) { return char(pictureAt(x * 2, row * rowScale, w, h).v); });
        break;
    }
    default:
        break;
    }
    return f;
}

// The tolerance applies to each channel separately, not to the sum of the differences.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor& c)
{
    return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// One MJPEG picture of w x h, left half `left` and right half `right`, decoded by FFmpeg as
// the capture thread would: a full-range planar 4:2:2 picture whose rows are padded.
VideoFrame decodedMjpeg(int w, int h, Yuv left, Yuv right)
{
    // Stays a default-constructed frame if any codec step fails. The caller checks format and line
    // size before it draws the result.
    VideoFrame result;
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!encoder || !decoder)
        return result;
    AVCodecContext* enc = avcodec_alloc_context3(encoder);
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUVJ422P;
    enc->time_base = AVRational{1, 25};
    // With this flag the encoder works at a fixed quantiser scale instead of a bit rate. Scale 1,
    // given in lambda units, is the finest and keeps the flat colours close to their input values.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * 1;
    AVFrame* source = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    // The decoder is told neither size nor pixel format, since it reads both from the JPEG
    // headers.
    AVCodecContext* dec = avcodec_alloc_context3(decoder);
    if (avcodec_open2(enc, encoder, nullptr) == 0 && avcodec_open2(dec, decoder, nullptr) == 0) {
        source->format = AV_PIX_FMT_YUVJ422P;
        source->width = w;
        source->height = h;
        source->quality = FF_QP2LAMBDA * 1;
        // The frame's format, width and height must be set before this call, which sizes the
        // planes from them. It may pad the rows, so the loops below step by linesize and not by
        // width.
        if (av_frame_get_buffer(source, 0) == 0) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x)
                    source->data[0][y * source->linesize[0] + x] = uint8_t(x < w / 2 ? left.y : right.y);
                for (int x = 0; x < w / 2; ++x) {
                    // Chroma sample x covers the pixels 2x and 2x + 1. At width 100, sample 24
                    // starts at pixel 48 and is left, sample 25 starts at pixel 50 and is right.
                    const Yuv& c = 2 * x < w / 2 ? left : right;
                    source->data[1][y * source->linesize[1] + x] = uint8_t(c.u);
                    source->data[2][y * source->linesize[2] + x] = uint8_t(c.v);
                }
            }
            // One picture in gives one picture out without draining either codec, because MJPEG
            // codes each picture on its own.
            if (avcodec_send_frame(enc, source) == 0 && avcodec_receive_packet(enc, packet) == 0
                && avcodec_send_packet(dec, packet) == 0 && avcodec_receive_frame(dec, decoded) == 0)
                result = VideoFrame(decoded);
        }
    }
    // Success and failure both end here. The free functions accept pointers that are still null,
    // so no step needs a clean-up path of its own.
    av_frame_free(&decoded);
    av_frame_free(&source);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avcodec_free_context(&enc);
    return result;
}

} // namespace

class TestYuvGlRenderer : public QObject {
    Q_OBJECT

private:
    // One renderer for the whole run, so that the rows also switch formats on one widget.
    QWidget* window = nullptr;
    YUVGLRenderer* renderer = nullptr;

    // grabFramebuffer paints at once and reads the result back, so the tests need not wait for a
    // paint event.
    QImage drawn(YUVGLRenderer* r, const VideoFrame& frame)
    {
        r->render(frame);
        return r->grabFramebuffer();
    }

private slots:
    void initTestCase()
    {
        window = new QWidget;
        window->resize(128, 64);
        // The window owns the renderer, and deleting the window in cleanupTestCase deletes both.
        renderer = new YUVGLRenderer(window);
        renderer->setGeometry(0, 0, 128, 64);
        // render() resizes the widget to suit the frame. The fixed size holds it at 128x64, on
        // which the sample positions below depend.
        renderer->setFixedSize(128, 64);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, quorvex::test::msUntilTestDeadline()));
        renderer->grabFramebuffer(); // the context and its driver exist from here on
        quorvex::test::keepGlDriversLoaded();
    }
    void cleanupTestCase()
    {
        delete window;
    }

    void drawsEachFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("padding");
        QTest::newRow("YUYV") << int(VideoFrame::YUYV) << 0;
        QTest::newRow("NV12") << int(VideoFrame::NV12) << 0;
        QTest::newRow("I420") << int(VideoFrame::I420) << 0;
        QTest::newRow("YUVJ") << int(VideoFrame::YUVJ) << 0;
        QTest::newRow("NV12 again after I420") << int(VideoFrame::NV12) << 0;
        // Line sizes beyond the row: the padding must be skipped, not drawn or sheared in.
        QTest::newRow("YUYV padded rows") << int(VideoFrame::YUYV) << 24;
        QTest::newRow("NV12 padded rows") << int(VideoFrame::NV12) << 16;
        QTest::newRow("I420 padded rows") << int(VideoFrame::I420) << 8;
        QTest::newRow("YUVJ padded rows") << int(VideoFrame::YUVJ) << 32;
        // 32 + 3 = 35 bytes per row are 17.5 two-byte U/V pairs, so the row length cannot be given
        // as a whole number of pairs.
        QTest::newRow("NV12 odd chroma stride") << int(VideoFrame::NV12) << 3;
        // 64 + 2 = 66 bytes per row are 16.5 groups of four bytes.
        QTest::newRow("YUYV stride not whole texels") << int(VideoFrame::YUYV) << 2;
    }
    void drawsEachFormat()
    {
        QFETCH(int, format);
        QFETCH(int, padding);
        // The 32x16 frame fills the 128x64 widget, so one picture pixel covers 4x4 widget pixels
        // and a quadrant covers 64x32.
        const VideoFrame frame = makeFrame(VideoFrame::PixelFormat(format), 32, 16, padding);
        const QImage image = drawn(renderer, frame);
        QCOMPARE(renderer->currentFormat, format);
        QCOMPARE(image.size(), QSize(128, 64));
        // Sample inside each quadrant, away from its edges, at several rows and columns.
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            // Samples keep 8 pixels from the left and right edges of a quadrant and 4 from its top
            // and bottom, away from blending between colours. Quadrant 3 starts at (64,32) and is
            // sampled from (72,36) to (120,60).
            const QColor expected = expectedColor(kQuadrants[quadrant]);
            const int x0 = (quadrant % 2) * 64;
            const int y0 = (quadrant / 2) * 32;
            for (int sx : {8, 32, 56}) {
                for (int sy : {4, 16, 28}) {
                    const QColor got = image.pixelColor(x0 + sx, y0 + sy);
                    QVERIFY2(near(got, expected, 3),
                             qPrintable(QStringLiteral("quadrant %1 at (%2,%3): got %4, expected %5")
                                            .arg(quadrant).arg(x0 + sx).arg(y0 + sy)
                                            .arg(describe(got), describe(expected))));
                }
            }
        }
    }

    void noneFrameChangesNothingButCounts()
    {
        quorvex::test::VirtualClock clock;
        // The renderer is shared by the whole run, so rate figures left by earlier tests are
        // cleared first.
        renderer->renderRate.reset(0.0f);
        renderer->renderFps = 0.0f;
        const QImage before = drawn(renderer, makeFrame(VideoFrame::I420, 32, 16, 0));
        for (int i = 0; i < 30; ++i) {
            // Each step moves the virtual clock by 16,666,666 ns. Thirty of them make half a
            // second at 60 frames per second, the rate expected below although no frame has a
            // picture.
            clock.sleepFor(std::chrono::nanoseconds(1'000'000'000 / 60));
            renderer->render(VideoFrame());
        }
        QVERIFY2(std::abs(renderer->renderFps - 60.0f) < 2.0f, qPrintable(QString::number(renderer->renderFps)));
        QCOMPARE(renderer->currentFormat, int(VideoFrame::I420));
        QCOMPARE(renderer->grabFramebuffer(), before);
    }

    void malformedFrameKeepsPicture_data()
    {
        QTest::addColumn<int>("cut");
        QTest::addColumn<int>("linesize");
        // The luma plane has 32 * 16 = 512 bytes. Cutting 40 leaves 472, which is 14 full rows and
        // part of the fifteenth.
        QTest::newRow("plane shorter than its rows") << 40 << 32;
        QTest::newRow("line size shorter than the row") << 0 << 16;
        // FFmpeg uses negative line sizes for pictures stored bottom-up, so the sign has a meaning
        // of its own and is not just a small number.
        QTest::newRow("negative line size") << 0 << -32;
    }
    void malformedFrameKeepsPicture()
    {
        QFETCH(int, cut);
        QFETCH(int, linesize);
        // A valid frame comes first, so that there is a picture to keep. The comparison at the end
        // is exact, without a tolerance.
        const QImage before = drawn(renderer, makeFrame(VideoFrame::I420, 32, 16, 0));
        VideoFrame bad = makeFrame(VideoFrame::I420, 32, 16, 0);
        bad.plane0.chop(cut);
        bad.linesize0 = linesize;
        QCOMPARE(drawn(renderer, bad), before);
    }

    void paddedMjpegFrameUnsheared()
    {
        const Yuv left{81, 90, 240};
        const Yuv right{180, 128, 128};
        const VideoFrame frame = decodedMjpeg(100, 64, left, right);
        QCOMPARE(frame.format, VideoFrame::YUVJ);
        // Guards the test's own premise: without padding in the decoded rows, the checks below
        // would say nothing about skipping it.
        QVERIFY2(frame.linesize0 > frame.width,
                 qPrintable(QStringLiteral("line size %1, width %2").arg(frame.linesize0).arg(frame.width)));

        QWidget holder;
        // Twice the picture's size, so the edge at pixel 50 falls on widget column 100. The
        // samples stop at 80 and resume at 120, and the tolerance of 6 instead of 3 leaves room
        // for coding loss.
        holder.resize(200, 128);
        auto* r = new YUVGLRenderer(&holder);
        r->setFixedSize(200, 128);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder, quorvex::test::msUntilTestDeadline()));
        const QImage image = drawn(r, frame);
        // JPEG is lossy at the edge between the halves; well inside each half it is flat.
        for (int y : {2, 40, 64, 100, 125}) {
            for (int x : {10, 50, 80}) {
                QVERIFY2(near(image.pixelColor(x, y), expectedColor(left), 6),
                         qPrintable(QStringLiteral("left at (%1,%2): %3").arg(x).arg(y).arg(describe(image.pixelColor(x, y)))));
            }
            for (int x : {120, 150, 190}) {
                QVERIFY2(near(image.pixelColor(x, y), expectedColor(right), 6),
                         qPrintable(QStringLiteral("right at (%1,%2): %3").arg(x).arg(y).arg(describe(image.pixelColor(x, y)))));
            }
        }
    }

    void frameBeforeShownIsDrawnOnceShown()
    {
        QWidget holder;
        holder.resize(64, 32);
        // Owned by holder, which deletes it when the test ends.
        auto* r = new YUVGLRenderer(&holder);
        r->setFixedSize(64, 32);
        r->render(makeFrame(VideoFrame::NV12, 32, 16, 0)); // no context exists yet
        // Format 0 means that nothing has been set up for drawing yet. The frame must be kept
        // until the first paint, since the test does not send it again.
        QCOMPARE(r->currentFormat, 0);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder, quorvex::test::msUntilTestDeadline()));
        const QImage image = r->grabFramebuffer();
        QCOMPARE(r->currentFormat, int(VideoFrame::NV12));
        // At a scale of 2, (8,4) is picture pixel (4,2) in the first quadrant and (56,28) is pixel
        // (28,14) in the last.
        QVERIFY(near(image.pixelColor(8, 4), expectedColor(kQuadrants[0]), 3));
        QVERIFY(near(image.pixelColor(56, 28), expectedColor(kQuadrants[3]), 3));
    }

    void framesWhileHiddenOrWithoutContext()
    {
        QWidget holder;
        holder.resize(64, 32);
        auto* r = new YUVGLRenderer(&holder);
        r->setFixedSize(64, 32);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder, quorvex::test::msUntilTestDeadline()));
        drawn(r, makeFrame(VideoFrame::YUYV, 32, 16, 0));
        holder.hide();
        // A different format than the one on screen arrives while the widget is hidden; the event
        // loop then runs so that pending updates are delivered in that state.
        r->render(makeFrame(VideoFrame::I420, 32, 16, 0));
        QCoreApplication::processEvents();

        // Moving the widget into another window destroys its context: everything is released.
        QWidget other;
        other.resize(64, 32);
        r->setParent(&other);
        // Checked before any event is processed: the reset has to happen within setParent itself.
        QCOMPARE(r->currentFormat, 0);
        r->render(makeFrame(VideoFrame::YUVJ, 32, 16, 0));
        r->cleanup();
        r->cleanup(); // nothing left to release
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other, quorvex::test::msUntilTestDeadline()));
        // The resources must be built anew in the second window's context. The widget now belongs
        // to other, which is destroyed before holder.
        const QImage image = drawn(r, makeFrame(VideoFrame::YUVJ, 32, 16, 0));
        QCOMPARE(r->currentFormat, int(VideoFrame::YUVJ));
        QVERIFY(near(image.pixelColor(8, 4), expectedColor(kQuadrants[0]), 3));
    }

    void sizeHint_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QSize>("parentSize");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("hint");
        // The parent's width limits the size: 1000 * 1080 / 1920 = 562.5, cut to 562.
        QTest::newRow("fit, wide parent") << 1 << QSize(1000, 800) << QSize(1920, 1080) << QSize(1000, 562);
        // Full width would need a height of 562, more than the 400 available, so the height
        // decides: 400 * 1920 / 1080 = 711.1, cut to 711.
        QTest::newRow("fit, low parent") << 1 << QSize(1000, 400) << QSize(1920, 1080) << QSize(711, 400);
        QTest::newRow("full size") << 0 << QSize(1000, 400) << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("stretch") << 2 << QSize(1000, 400) << QSize(1920, 1080) << QSize(1000, 400);
        QTest::newRow("fit, parent of no size") << 1 << QSize(0, 0) << QSize(1920, 1080) << QSize(0, 0);
        // A frame side of zero gives no usable ratio, and the hint falls back to the parent's
        // size.
        QTest::newRow("fit, frame of no width") << 1 << QSize(1000, 400) << QSize(0, 1080) << QSize(1000, 400);
        QTest::newRow("fit, frame of no height") << 1 << QSize(1000, 400) << QSize(1920, 0) << QSize(1000, 400);
    }
    void sizeHint()
    {
        QFETCH(int, mode);
        QFETCH(QSize, parentSize);
        QFETCH(QSize, frame);
        QFETCH(QSize, hint);
        QWidget parent;
        parent.resize(parentSize);
        // Declared after its parent, the renderer is destroyed first and detaches itself, so the
        // parent does not try to delete an object on the stack.
        YUVGLRenderer r(&parent);
        r.aspectMode = mode;
        r.frameSize = frame;
        QCOMPARE(r.sizeHint(), hint);
    }

    void sizeFollowsFrame()
    {
        QWidget parent;
        parent.resize(1000, 800);
        auto* r = new YUVGLRenderer(&parent);
        r->render(makeFrame(VideoFrame::YUYV, 1280, 720, 0));
        QCOMPARE(r->frameSize, QSize(1280, 720));
        // render() applies the new size directly, though neither widget is ever shown. No mode is
        // set here; the default gives the same 1000x562 as the fitting mode.
        QCOMPARE(r->size(), QSize(1000, 562));
    }

    void doubleClickAsksFullscreen_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("emitted");
        QTest::newRow("left") << int(Qt::LeftButton) << 1;
        QTest::newRow("right") << int(Qt::RightButton) << 0;
    }
    void doubleClickAsksFullscreen()
    {
        QFETCH(int, button);
        QFETCH(int, emitted);
        // The renderer is shared, but the spy counts only signals sent after its construction.
        QSignalSpy spy(renderer, &YUVGLRenderer::toggleFullscreen);
        QTest::mouseDClick(renderer, Qt::MouseButton(button));
        QCOMPARE(spy.count(), emitted);
    }
};

// Widgets need a full QApplication, which the guiless main would not create.
QTEST_MAIN(TestYuvGlRenderer)
#include "tst_yuvglrenderer.moc"
