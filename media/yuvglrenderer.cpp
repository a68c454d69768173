/*
 * Draws decoded frames in an OpenGL widget by uploading the raw planes as textures and leaving the
 * colour conversion to a fragment shader chosen by pixel format. render() makes no OpenGL calls:
 * it checks the frame, parks it in pendingFrame and asks for a repaint. paintGL() then uploads the
 * parked frame, rebuilding the textures when format or size changed, and draws one quad.
 * initializeGL() must have built the programs before an upload can succeed, and cleanup() returns
 * the object to its state before that, so that both can run again with a new context.
 */
#include "media/yuvglrenderer.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLShader>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QtDebug>

#include <algorithm>
#include <cstring>

// The shaders live in the UI library's resources; a static library's resources are only
// linked when something names them.
static void initShaderResources()
{
    // The macro declares an external function, so it has to be expanded outside any namespace;
    // that is why this helper stands apart from the anonymous one below.
    Q_INIT_RESOURCE(shaders);
}

namespace {

constexpr int kFormats = 4; // YUYV, NV12, I420, YUVJ: programs[format - 1]

// The order must follow VideoFrame::PixelFormat, because the entry for a format is found at format
// - 1: NV12 is 2 and takes entry 1.
const char* const kFragmentShaderPaths[kFormats] = {
    ":/shaders/shaders/yuyv.fsh",
    ":/shaders/shaders/nv12.fsh",
    ":/shaders/shaders/i420.fsh",
    ":/shaders/shaders/yuvj.fsh",
};

// Positions of the quad, then its texture coordinates: the picture's first row at the top.
const GLfloat kQuad[16] = {
    -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f,
    0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f,
};

// How one plane lands in one texture.
struct TextureLayout {
    // `storage` is the format kept on the GPU, `pixels` the channel order of the bytes handed
    // over; width and height count texels, not picture pixels.
    QOpenGLTexture::TextureFormat storage;
    QOpenGLTexture::PixelFormat pixels;
    int bytesPerTexel;
    int width;
    int height;
};

// Zero marks a format that cannot be drawn, None included; planesFit() rejects a frame on it.
int planeCount(int format)
{
    switch (format) {
    case VideoFrame::YUYV:
        return 1;
    case VideoFrame::NV12:
        return 2;
    case VideoFrame::I420:
    case VideoFrame::YUVJ:
        return 3;
    default:
        return 0;
    }
}

// A YUYV texel carries the four bytes Y0 U Y1 V, that is two pixels, so 1920x1080 becomes 960x1080
// RGBA texels. The chroma textures of the same picture are 960x540 for NV12 (two bytes a texel)
// and I420, and 960x1080 for YUVJ. Halves round down.
TextureLayout layoutOf(int format, int plane, int w, int h)
{
    const TextureLayout luma{QOpenGLTexture::R8_UNorm, QOpenGLTexture::Red, 1, w, h};
    switch (format) {
    case VideoFrame::YUYV:
        return {QOpenGLTexture::RGBA8_UNorm, QOpenGLTexture::RGBA, 4, w / 2, h};
    case VideoFrame::NV12:
        return plane == 0 ? luma : TextureLayout{QOpenGLTexture::RG8_UNorm, QOpenGLTexture::RG, 2, w / 2, h / 2};
    case VideoFrame::I420:
        return plane == 0 ? luma : TextureLayout{QOpenGLTexture::R8_UNorm, QOpenGLTexture::Red, 1, w / 2, h / 2};
    case VideoFrame::YUVJ:
        return plane == 0 ? luma : TextureLayout{QOpenGLTexture::R8_UNorm, QOpenGLTexture::Red, 1, w / 2, h};
    default:
        return {QOpenGLTexture::R8_UNorm, QOpenGLTexture::Red, 1, 0, 0};
    }
}

const QByteArray& planeOf(const VideoFrame& frame, int plane)
{
    return plane == 0 ? frame.plane0 : plane == 1 ? frame.plane1 : frame.plane2;
}

int linesizeOf(const VideoFrame& frame, int plane)
{
    return plane == 0 ? frame.linesize0 : plane == 1 ? frame.linesize1 : frame.linesize2;
}

// Whether every plane holds the rows its texture reads: frames also come from dump files,
// and a short plane must never make the upload read past its end.
bool planesFit(const VideoFrame& frame)
{
    const int planes = planeCount(frame.format);
    if (planes == 0 || frame.width <= 0 || frame.height <= 0)
        return false;
    for (int p = 0; p < planes; ++p) {
        const TextureLayout layout = layoutOf(frame.format, p, frame.width, frame.height);
        // A picture one pixel wide halves to a texture of width 0, which cannot be allocated.
        if (layout.width <= 0 || layout.height <= 0)
            return false;
        const qint64 rowBytes = qint64(layout.width) * layout.bytesPerTexel;
        const qint64 linesize = linesizeOf(frame, p);
        if (linesize < rowBytes)
            return false;
        // The last row needs only its visible bytes, not its padding. NV12 chroma of a 1920x1080
        // picture with a line size of 2048 needs 2048 * 539 + 1920 = 1105792 bytes.
        if (planeOf(frame, p).size() < linesize * (layout.height - 1) + rowBytes)
            return false;
    }
    return true;
}

} // namespace

YUVGLRenderer::YUVGLRenderer(QWidget* parent)
    : QOpenGLWidget(parent)
    , vertexBuffer(QOpenGLBuffer::VertexBuffer)
{
    initShaderResources();
    // Rows give red, green and blue from a column (Y, U, V, 1). The calls below multiply from the
    // right, so the offsets are subtracted first, then the scale applies, then these coefficients.
    // Luma 235 / 255 = 0.9216 becomes 0.8591 after the offset and about 1.0 after the scale; luma
    // 16 comes out near 0.
    conversionMatrix = QMatrix4x4(1.0f, 0.0f, 1.370705f, 0.0f,
                                  1.0f, -0.337633f, -0.698001f, 0.0f,
                                  1.0f, 1.732446f, 0.0f, 0.0f,
                                  0.0f, 0.0f, 0.0f, 1.0f);
    conversionMatrix.scale(256.0f / 220.0f);
    conversionMatrix.translate(-0.0625f, -0.5f, -0.5f);
}

YUVGLRenderer::~YUVGLRenderer()
{
    // Runs here because the OpenGL objects have to be deleted while the widget's context still
    // exists.
    cleanup();
    // The base class destroys the context after this destructor: its notification must not
    // reach a renderer that is already gone.
    if (contextConnection)
        disconnect(contextConnection);
}

QSize YUVGLRenderer::sizeHint() const
{
    const qint64 fw = frameSize.width();
    const qint64 fh = frameSize.height();
    const QWidget* parent = parentWidget();
    // Without a parent (a window of its own) the frame's own size is the best guess; without
    // a frame size there is no aspect to keep.
    const qint64 pw = parent ? parent->width() : fw;
    const qint64 ph = parent ? parent->height() : fh;
    switch (aspectMode) {
    case 0:
        return QSize(int(fw), int(fh));
    case 2:
        return QSize(int(pw), int(ph));
    default:
        if (fw <= 0 || fh <= 0)
            return QSize(int(pw), int(ph));
        // Full parent width is tried first, and the height limits the result only if that is too
        // tall. A 1920x1080 frame gives 1000x562 in a 1000x1000 parent, but 888x500 in a 1000x500
        // one.
        const qint64 height = pw * fh / fw;
        if (ph < height)
            return QSize(int(ph * fw / fh), int(ph));
        return QSize(int(pw), int(height));
    }
}

void YUVGLRenderer::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit toggleFullscreen();
}

void YUVGLRenderer::initializeGL()
{
    // Qt calls this again whenever the widget gets a new context, so the connection to the
    // previous one is dropped first.
    if (contextConnection)
        disconnect(contextConnection);
    contextConnection = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &YUVGLRenderer::cleanup);

    initializeOpenGLFunctions();

    // One vertex shader object is linked into all four programs. A compile or link error is only
    // logged here; paintGL() checks isLinked() and shows black for that format.
    vertexShader = new QOpenGLShader(QOpenGLShader::Vertex, this);
    if (!vertexShader->compileSourceFile(QStringLiteral(":/shaders/shaders/vertex.vsh")))
        qCritical() << "YUVGLRenderer: vertex shader:" << vertexShader->log();
    for (int i = 0; i < kFormats; ++i) {
        fragmentShaders[i] = new QOpenGLShader(QOpenGLShader::Fragment, this);
        if (!fragmentShaders[i]->compileSourceFile(QString::fromLatin1(kFragmentShaderPaths[i])))
            qCritical() << "YUVGLRenderer: fragment shader" << kFragmentShaderPaths[i] << fragmentShaders[i]->log();
        programs[i] = new QOpenGLShaderProgram(this);
        programs[i]->addShader(vertexShader);
        programs[i]->addShader(fragmentShaders[i]);
        // Locations take effect at link time, so they are set before link(). paintGL() relies on 0
        // and 1 in every program.
        programs[i]->bindAttributeLocation("vertexPosition", 0);
        programs[i]->bindAttributeLocation("vertexUV", 1);
        if (!programs[i]->link())
            qCritical() << "YUVGLRenderer: program" << kFragmentShaderPaths[i] << programs[i]->log();
    }

    vertexBuffer.create();
    vertexBuffer.bind();
    // 64 bytes: the eight position floats fill bytes 0 to 31 and the eight texture coordinates
    // bytes 32 to 63, the offsets paintGL() passes to setAttributeBuffer().
    vertexBuffer.allocate(int(sizeof(kQuad)));
    vertexBuffer.write(0, kQuad, 8 * int(sizeof(GLfloat)));
    vertexBuffer.write(8 * int(sizeof(GLfloat)), kQuad + 8, 8 * int(sizeof(GLfloat)));
    vertexBuffer.release();
}

// Nothing to recompute: the quad's corners span -1 to 1 at any widget size, and QOpenGLWidget sets
// the viewport itself.
void YUVGLRenderer::resizeGL(int, int)
{
}

void YUVGLRenderer::render(VideoFrame frame)
{
    // Counted before the check below, so the rate covers every frame delivered, including those
    // rejected or replaced before they are drawn.
    renderRate.addTimestamp();
    renderFps = renderRate.getFps();

    if (!planesFit(frame))
        return; // None, or planes too short for their picture: nothing new to show
    const QSize size(frame.width, frame.height);
    const bool changed = frame.format != acceptedFormat || size != frameSize;
    acceptedFormat = frame.format;
    // A frame still waiting to be painted is replaced, so only the newest is uploaded. Format and
    // size are read above because the move empties `frame`.
    pendingFrame = std::move(frame);
    if (changed) {
        // Must be set before adjustSize(), which asks sizeHint() for the new size.
        frameSize = size;
        adjustSize();
    }
    update();
}

void YUVGLRenderer::paintGL()
{
    if (pendingFrame) {
        // Moved into a local so that the planes, possibly views of the decoder's buffers, are let
        // go right after the upload. Later repaints without a new frame draw from the textures
        // alone.
        const VideoFrame frame = std::move(*pendingFrame);
        pendingFrame.reset();
        upload(frame);
    }

    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // No picture has been uploaded since start or the last cleanup(), or its shader failed to
    // link: the widget stays black.
    if (currentFormat == 0 || !currentProgram || !currentProgram->isLinked())
        return;

    currentProgram->bind();
    if (currentFormat == VideoFrame::I420 || currentFormat == VideoFrame::YUVJ) {
        glActiveTexture(GL_TEXTURE2);
        textures[2]->bind();
        currentProgram->setUniformValue(textureVLocation, 2);
        glActiveTexture(GL_TEXTURE1);
        textures[1]->bind();
        currentProgram->setUniformValue(textureULocation, 1);
    } else if (currentFormat == VideoFrame::NV12) {
        glActiveTexture(GL_TEXTURE1);
        textures[1]->bind();
        currentProgram->setUniformValue(textureULocation, 1);
    }
    glActiveTexture(GL_TEXTURE0);
    textures[0]->bind();
    currentProgram->setUniformValue(textureYLocation, 0);

    currentProgram->setUniformValue(dimLocation, QVector2D(float(textureSize.width()), float(textureSize.height())));
    currentProgram->setUniformValue(convMatLocation, conversionMatrix);

    vertexBuffer.bind();
    currentProgram->enableAttributeArray(0);
    currentProgram->enableAttributeArray(1);
    currentProgram->setAttributeBuffer(0, GL_FLOAT, 0, 2);
    currentProgram->setAttributeBuffer(1, GL_FLOAT, 8 * int(sizeof(GLfloat)), 2);
    // A fan over the four corners is the quad, and exists in every OpenGL profile.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    currentProgram->disableAttributeArray(0);
    currentProgram->disableAttributeArray(1);
    vertexBuffer.release();
    for (int unit = 2; unit >= 0; --unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    currentProgram->release();
}

// Needs the widget's context to be current, as it is inside paintGL().
bool YUVGLRenderer::upload(const VideoFrame& frame)
{
    if (!planesFit(frame))
        return false; // a malformed frame leaves the previous picture
    // The programs exist only between initializeGL() and cleanup(); createTextures() would
    // otherwise dereference a null one.
    if (!programs[0])
        return false; // not initialised
    const QSize size(frame.width, frame.height);
    if (frame.format != currentFormat || size != textureSize)
        createTextures(frame);

    for (int p = 0; p < planeCount(frame.format); ++p) {
        QOpenGLTexture* texture = textures[p];
        const TextureLayout layout = layoutOf(frame.format, p, frame.width, frame.height);
        const QByteArray& plane = planeOf(frame, p);
        const int linesize = linesizeOf(frame, p);
        QOpenGLPixelTransferOptions options;
        // OpenGL's default alignment of 4 would round the stride up: rows 1918 bytes apart would
        // be read as if 1920 apart, shearing the picture.
        options.setAlignment(1);
        if (linesize % layout.bytesPerTexel == 0) {
            // Rows are read in place at the frame's stride: padding is skipped by the driver.
            options.setRowLength(linesize / layout.bytesPerTexel);
            // The row length counts texels, not bytes: an NV12 chroma line of 2048 bytes is 1024
            // texels, of which layout.width are read.
            texture->setData(layout.pixels, QOpenGLTexture::UInt8, plane.constData(), &options);
        } else {
            // A stride that is no whole number of texels cannot be described to OpenGL: the
            // visible rows are packed first (byte copies only, no conversion).
            const int rowBytes = layout.width * layout.bytesPerTexel;
            QByteArray packed(qsizetype(rowBytes) * layout.height, Qt::Uninitialized);
            for (int row = 0; row < layout.height; ++row)
                std::memcpy(packed.data() + qsizetype(row) * rowBytes, plane.constData() + qsizetype(row) * linesize, size_t(rowBytes));
            texture->setData(layout.pixels, QOpenGLTexture::UInt8, packed.constData(), &options);
        }
        texture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
    }
    return true;
}

void YUVGLRenderer::createTextures(const VideoFrame& frame)
{
    // Allocated storage cannot change size or format, so the old textures go first. This also
    // leaves null in the slots a format with fewer planes does not use.
    deleteTextures();
    for (int p = 0; p < planeCount(frame.format); ++p) {
        const TextureLayout layout = layoutOf(frame.format, p, frame.width, frame.height);
        auto* texture = new QOpenGLTexture(QOpenGLTexture::Target2D);
        texture->setFormat(layout.storage);
        texture->setSize(layout.width, layout.height);
        texture->setMipLevels(1);
        texture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
        texture->setWrapMode(QOpenGLTexture::ClampToEdge);
        texture->allocateStorage(layout.pixels, QOpenGLTexture::UInt8);
        textures[p] = texture;
    }
    textureSize = QSize(frame.width, frame.height);
    currentFormat = frame.format;
    // The index stays within 0 to 3 because upload() has already passed the frame through
    // planesFit().
    currentProgram = programs[frame.format - 1];
    // Locations belong to one program, so they are looked up again at each switch. A name the
    // shader lacks gives -1, and setting that uniform has no effect.
    textureYLocation = currentProgram->uniformLocation("texy");
    textureULocation = currentProgram->uniformLocation("texu");
    textureVLocation = currentProgram->uniformLocation("texv");
    dimLocation = currentProgram->uniformLocation("dim");
    convMatLocation = currentProgram->uniformLocation("convMat");
}

void YUVGLRenderer::deleteTextures()
{
    for (QOpenGLTexture*& texture : textures) {
        delete texture;
        texture = nullptr;
    }
}

void YUVGLRenderer::cleanup()
{
    // Makes a second call harmless, for instance when the context's signal is followed by the
    // destructor.
    if (!vertexShader && !vertexBuffer.isCreated() && !textures[0])
        return;
    const bool current = context() != nullptr;
    // Deleting textures, programs and the buffer releases OpenGL names, which needs their context
    // current.
    if (current)
        makeCurrent();
    deleteTextures();
    for (QOpenGLShaderProgram*& program : programs) {
        delete program;
        program = nullptr;
    }
    for (QOpenGLShader*& shader : fragmentShaders) {
        delete shader;
        shader = nullptr;
    }
    delete vertexShader;
    vertexShader = nullptr;
    vertexBuffer.destroy();
    currentProgram = nullptr;
    // Format 0 matches no drawable frame, so the next upload has to create textures again; until
    // then paintGL() only clears.
    currentFormat = 0;
    textureSize = QSize();
    textureYLocation = textureULocation = textureVLocation = dimLocation = convMatLocation = -1;
    if (current)
        doneCurrent();
}
