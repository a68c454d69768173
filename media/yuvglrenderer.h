#pragma once
// The preview widget: draws each VideoFrame in its own layout. The planes go to the GPU as
// they are (one or two channels per texel, rows read with the frame's line size) and a
// fragment shader converts YUV to RGB, so the processor never converts a pixel.
#include "media/fpscalculator.h"
#include "media/videoframe.h"

#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QSize>

#include <array>
#include <optional>

class QOpenGLShader;
class QOpenGLShaderProgram;
class QOpenGLTexture;

class YUVGLRenderer : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT

public:
    explicit YUVGLRenderer(QWidget* parent = nullptr);
    ~YUVGLRenderer() override;

    QSize sizeHint() const override;

    // Format of the textures now held; 0 while there is nothing to draw.
    int currentFormat = 0;
    QMatrix4x4 conversionMatrix;
    // Size of the last frame; the size hint follows it.
    QSize frameSize{1920, 1080};
    // 0 full size, 1 fit into the parent keeping the frame's aspect, 2 stretch to the parent.
    int aspectMode = 1;
    float renderFps = 0.0f;
    FpsCalculator renderRate{0.0f};

signals:
    void toggleFullscreen();

public slots:
    // Takes a frame for the next paint; GUI thread only. The planes are uploaded at paint
    // time, when the context is current, so a frame that arrives before the widget has a
    // context (or after it lost it) is kept, never uploaded into nothing.
    void render(VideoFrame frame);
    // Releases every OpenGL object; a second call finds nothing to release.
    void cleanup();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    bool upload(const VideoFrame& frame);
    void createTextures(const VideoFrame& frame);
    void deleteTextures();

    QOpenGLShader* vertexShader = nullptr;
    std::array<QOpenGLShader*, 4> fragmentShaders{};
    std::array<QOpenGLShaderProgram*, 4> programs{};
    QOpenGLShaderProgram* currentProgram = nullptr;
    std::array<QOpenGLTexture*, 3> textures{};
    QOpenGLBuffer vertexBuffer;
    int textureYLocation = -1;
    int textureULocation = -1;
    int textureVLocation = -1;
    int dimLocation = -1;
    int convMatLocation = -1;

    QSize textureSize;             // frame size the textures were made for
    int acceptedFormat = 0;        // format of the last frame taken by render()
    std::optional<VideoFrame> pendingFrame; // newest frame not yet uploaded
    QMetaObject::Connection contextConnection;
};
