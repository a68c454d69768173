/*
 * Finds the video nodes that can capture and lists the resolutions, formats and frame rates each
 * one offers, by putting V4L2 enumeration ioctls to a `V4l2System`. Both queries open a node
 * through the scoped `Descriptor`, so it is closed again on every way out. An enumeration asks for
 * index 0, 1, 2 and so on until the ioctl fails, which is its normal end. Sizes are asked for per
 * pixel format and intervals per size, and the answers meet in one nested map.
 */
#include "platform/v4l2.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A broken driver (or recording) that never ends an enumeration must not hang the caller.
constexpr uint32_t kMaxEnumeration = 1024;

// Skips the five letters of "video", so "video12" gives 12. Sorting by this number puts video2
// before video10, which a text sort would not.
int nodeNumber(const QString& node) { return node.mid(5).toInt(); }

// The text may fill the whole field without a terminating NUL, so the length is bounded by the
// field's size as well as by the first NUL.
QString fixedText(const uint8_t* bytes, size_t size)
{
    const size_t n = strnlen(reinterpret_cast<const char*>(bytes), size);
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n));
}

// Owns one open descriptor and closes it at the end of its scope. It keeps a reference to the
// system, which must outlive it, and cannot be copied, since two owners would close the same
// number twice.
class Descriptor {
public:
    Descriptor(V4l2System& system, const QString& node) : system_(system), fd_(system.open(node)) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            system_.close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    int ioctl(unsigned long request, void* argument) { return system_.ioctl(fd_, request, argument); }

private:
    V4l2System& system_;
    int fd_;
};

// V4L2 gives the time per frame as a fraction of a second, so the rate is its inverse: 1001/30000
// becomes about 29.97. A zero in either part is dropped before the map is touched, so it leaves no
// empty entry behind. The set merges equal rates.
void insertRate(V4l2FormatList& formats, const QString& resolution, const QString& word, uint32_t numerator, uint32_t denominator)
{
    if (numerator == 0 || denominator == 0)
        return;
    formats[resolution][word].insert(static_cast<float>(static_cast<double>(denominator) / numerator));
}

void addIntervals(Descriptor& fd, V4l2FormatList& formats, const QString& word, uint32_t pixelFormat, uint32_t width, uint32_t height)
{
    const QString resolution = QStringLiteral("%1x%2").arg(width).arg(height);
    for (uint32_t index = 0; index < kMaxEnumeration; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = width;
        interval.height = height;
        if (fd.ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0)
            return;
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            insertRate(formats, resolution, word, interval.discrete.numerator, interval.discrete.denominator);
        } else {
            // A range: its fastest rate is the shortest interval.
            insertRate(formats, resolution, word, interval.stepwise.min.numerator, interval.stepwise.min.denominator);
            // One answer describes the whole range, so there is no further index to ask for.
            return;
        }
    }
}

} // namespace

LinuxV4l2System::LinuxV4l2System(QString devRoot, QString sysRoot) : devRoot_(std::move(devRoot)), sysRoot_(std::move(sysRoot)) {}

QStringList LinuxV4l2System::nodeNames()
{
    // Device nodes are neither regular files nor folders, so QDir lists them only with the System
    // filter.
    return QDir(devRoot_).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files | QDir::NoDotAndDotDot);
}

QString LinuxV4l2System::nodePath(const QString& node) { return devRoot_ + QLatin1Char('/') + node; }

int LinuxV4l2System::open(const QString& node)
{
    const QByteArray path = QFile::encodeName(nodePath(node));
    // Close-on-exec keeps the descriptor out of programs this process starts.
    return ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

int LinuxV4l2System::ioctl(int fd, unsigned long request, void* argument)
{
    int result;
    do {
        // A signal can interrupt the call before it has done its work; only that error is retried,
        // and any other reaches the caller with errno intact.
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

void LinuxV4l2System::close(int fd) { ::close(fd); }

QString LinuxV4l2System::usbProductString(const QString& node)
{
    // The node's device is the USB interface; the product string belongs to its parent, the
    // USB device, and is the same text that the HID interface of that device reports.
    QFile file(sysRoot_ + QStringLiteral("/class/video4linux/") + node + QStringLiteral("/device/../product"));
    // The null string tells the caller that there is no product text, and v4l2CaptureNodes then
    // falls back to the card name.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.read(4096);
    if (text.endsWith('\n'))
        text.chop(1);
    return QString::fromUtf8(text);
}

QList<V4l2CaptureNode> v4l2CaptureNodes(V4l2System& system)
{
    // The listing's wildcard also lets through names such as "video-extra". At most nine digits
    // keep the number within an int for the sort.
    static const QRegularExpression nodePattern(QStringLiteral("^video[0-9]{1,9}$"));
    QStringList names = system.nodeNames().filter(nodePattern);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return nodeNumber(a) < nodeNumber(b); });

    QList<V4l2CaptureNode> nodes;
    for (const QString& node : names) {
        v4l2_capability capability{};
        {
            // The inner block closes the node before its product string is looked up; the
            // `continue` closes it too.
            Descriptor fd(system, node);
            if (!fd.isOpen() || fd.ioctl(VIDIOC_QUERYCAP, &capability) != 0)
                continue;
        }
        // `capabilities` covers the whole device, `device_caps` just this node. A metadata node
        // can therefore report capture in the first and not in the second, which must win where it
        // is present.
        const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
            continue;
        QString name = system.usbProductString(node);
        if (name.isNull())
            name = fixedText(capability.card, sizeof capability.card);
        nodes.append({node, system.nodePath(node), name});
    }
    return nodes;
}

V4l2FormatList v4l2ListFormats(V4l2System& system, const QString& node)
{
    V4l2FormatList formats;
    Descriptor fd(system, node);
    if (!fd.isOpen())
        return formats;
    for (uint32_t index = 0; index < kMaxEnumeration; ++index) {
        v4l2_fmtdesc format{};
        format.index = index;
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (fd.ioctl(VIDIOC_ENUM_FMT, &format) != 0)
            break;
        const QString word = v4l2FormatWord(format.pixelformat);
        // An unsupported format is passed over without ending the enumeration, as later indexes
        // may hold supported ones.
        if (word.isEmpty())
            continue;
        for (uint32_t sizeIndex = 0; sizeIndex < kMaxEnumeration; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = format.pixelformat;
            if (fd.ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0)
                break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                addIntervals(fd, formats, word, format.pixelformat, size.discrete.width, size.discrete.height);
            } else {
                // A range of sizes: the largest stands for it.
                addIntervals(fd, formats, word, format.pixelformat, size.stepwise.max_width, size.stepwise.max_height);
                break;
            }
        }
    }
    return formats;
}

QString v4l2FormatWord(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
        return QStringLiteral("YUYV");
    case V4L2_PIX_FMT_NV12:
        return QStringLiteral("NV12");
    case V4L2_PIX_FMT_YUV420:
        return QStringLiteral("I420");
    // Both JPEG kinds share one word, so a device that offers both gets their rates merged under
    // "MJPG".
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return QStringLiteral("MJPG");
    default:
        return {};
    }
}
