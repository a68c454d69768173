#pragma once
// Our layer over the kernel's video devices (V4L2): which nodes capture video, what they are
// called and which formats they offer. The system calls go through `V4l2System`, so the same
// code runs on the real nodes and on recorded answers.
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

class V4l2System {
public:
    virtual ~V4l2System() = default;
    // Names of the video nodes ("video0", "video1", ...), in any order.
    virtual QStringList nodeNames() = 0;
    // The path that opens the node, also for the capture input.
    virtual QString nodePath(const QString& node) = 0;
    // A descriptor, or -1.
    virtual int open(const QString& node) = 0;
    // 0, or -1 with errno set, as ioctl(2).
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void close(int fd) = 0;
    // The product string of the USB device behind the node; null when it is no USB device.
    virtual QString usbProductString(const QString& node) = 0;
};

// The machine's own nodes under devRoot and their devices under sysRoot.
class LinuxV4l2System final : public V4l2System {
public:
    explicit LinuxV4l2System(QString devRoot = QStringLiteral("/dev"), QString sysRoot = QStringLiteral("/sys"));
    QStringList nodeNames() override;
    QString nodePath(const QString& node) override;
    int open(const QString& node) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void close(int fd) override;
    QString usbProductString(const QString& node) override;

private:
    QString devRoot_;
    QString sysRoot_;
};

struct V4l2CaptureNode {
    QString node;
    QString path;
    QString name;
};

// Per resolution ("1920x1080"), per format word, the maximum frame rates offered.
using V4l2FormatList = std::map<QString, std::map<QString, std::set<float>>>;

// The nodes that capture video (a UVC device's metadata node is left out), in node-number
// order; each named by its USB product string, else by the driver's card name.
QList<V4l2CaptureNode> v4l2CaptureNodes(V4l2System& system);

// The formats of one node under the four words the capture accepts.
V4l2FormatList v4l2ListFormats(V4l2System& system, const QString& node);

// "YUYV", "NV12", "I420" or "MJPG" for a V4L2 pixel format; empty for one the capture cannot take.
QString v4l2FormatWord(uint32_t pixelFormat);
