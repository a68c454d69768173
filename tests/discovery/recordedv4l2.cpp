/*
 * Plays back recorded V4L2 nodes from a JSON object keyed by node name, so code written against
 * V4l2System can run without the hardware. open() ties a made-up descriptor number to a node name,
 * and ioctl() goes from that number back to the node's JSON on each call and fills the caller's
 * struct from it. No position is kept between calls: an enumeration is driven by the index the
 * caller puts into the struct. Failures follow the system-call convention, -1 with the reason in
 * errno.
 */
#include "recordedv4l2.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

namespace {

// Pads short codes with blanks and cuts long ones to four characters, so "Y16" packs as 'Y', '1',
// '6', ' '. The first character lands in the lowest byte: "YUYV" gives 0x56595559.
uint32_t fourcc(const QString& text)
{
    const QByteArray b = text.toLatin1().leftJustified(4, ' ', true);
    return v4l2_fourcc(b[0], b[1], b[2], b[3]);
}

// Copies at most size - 1 bytes and writes no terminator itself, so the target has to be zeroed
// beforehand. A 16-byte field takes up to 15 bytes of text.
void copyText(uint8_t* target, size_t size, const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::memcpy(target, b.constData(), std::min(size - 1, static_cast<size_t>(b.size())));
}

int fail(int error)
{
    errno = error;
    return -1;
}

// Compares packed codes rather than text, so a recorded "Y16" also matches a request for "Y16 ".
// The first match wins; without one the empty object has no sizes, which ends the caller's
// enumeration at index 0.
QJsonObject findFormat(const QJsonObject& node, uint32_t pixelFormat)
{
    for (const QJsonValue& f : node.value(QStringLiteral("formats")).toArray())
        if (fourcc(f.toObject().value(QStringLiteral("pixelformat")).toString()) == pixelFormat)
            return f.toObject();
    return {};
}

} // namespace

// Null means only that the file could not be opened. Text that is not valid JSON gives a system
// without nodes.
std::shared_ptr<RecordedV4l2System> RecordedV4l2System::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return std::make_shared<RecordedV4l2System>(doc.object().value(QStringLiteral("nodes")).toObject());
}

RecordedV4l2System::RecordedV4l2System(QJsonObject nodes) : nodes_(std::move(nodes)) {}

// The keys come sorted as text, so "video10" is listed before "video2".
QStringList RecordedV4l2System::nodeNames() { return nodes_.keys(); }

QString RecordedV4l2System::nodePath(const QString& node) { return QStringLiteral("/dev/") + node; }

// An unknown node fails with the same EACCES as one recorded with "openFails". Numbers only count
// up, so a closed descriptor is not handed out again and ioctl() answers it with EBADF.
int RecordedV4l2System::open(const QString& node)
{
    const QJsonObject n = nodes_.value(node).toObject();
    if (n.isEmpty() || n.value(QStringLiteral("openFails")).toBool())
        return fail(EACCES);
    open_[nextFd_] = node;
    return nextFd_++;
}

void RecordedV4l2System::close(int fd) { open_.erase(fd); }

QString RecordedV4l2System::usbProductString(const QString& node)
{
    const QJsonValue v = nodes_.value(node).toObject().value(QStringLiteral("usbProduct"));
    return v.isString() ? v.toString() : QString();
}

int RecordedV4l2System::ioctl(int fd, unsigned long request, void* argument)
{
    const auto it = open_.find(fd);
    if (it == open_.end())
        return fail(EBADF);
    const QJsonObject node = nodes_.value(it->second).toObject();

    if (request == VIDIOC_QUERYCAP) {
        const QJsonObject cap = node.value(QStringLiteral("querycap")).toObject();
        // A node recorded without a capability answer behaves like one that does not know the
        // request.
        if (cap.isEmpty())
            return fail(ENOTTY);
        auto* c = static_cast<v4l2_capability*>(argument);
        *c = {};
        copyText(c->driver, sizeof c->driver, cap.value(QStringLiteral("driver")).toString());
        copyText(c->card, sizeof c->card, cap.value(QStringLiteral("card")).toString());
        copyText(c->bus_info, sizeof c->bus_info, cap.value(QStringLiteral("bus_info")).toString());
        // The masks are recorded as hexadecimal text: "84a00001" becomes 0x84a00001. Missing or
        // unreadable text gives 0.
        c->capabilities = cap.value(QStringLiteral("capabilities")).toString().toUInt(nullptr, 16);
        c->device_caps = cap.value(QStringLiteral("device_caps")).toString().toUInt(nullptr, 16);
        return 0;
    }
    if (request == VIDIOC_ENUM_FMT) {
        auto* f = static_cast<v4l2_fmtdesc*>(argument);
        const QJsonArray formats = node.value(QStringLiteral("formats")).toArray();
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= static_cast<uint32_t>(formats.size()))
            return fail(EINVAL);
        const QJsonObject format = formats.at(f->index).toObject();
        f->pixelformat = fourcc(format.value(QStringLiteral("pixelformat")).toString());
        copyText(f->description, sizeof f->description, format.value(QStringLiteral("description")).toString());
        return 0;
    }
    if (request == VIDIOC_ENUM_FRAMESIZES) {
        auto* s = static_cast<v4l2_frmsizeenum*>(argument);
        const QJsonArray sizes = findFormat(node, s->pixel_format).value(QStringLiteral("sizes")).toArray();
        if (s->index >= static_cast<uint32_t>(sizes.size()))
            return fail(EINVAL);
        const QJsonObject size = sizes.at(s->index).toObject();
        if (size.contains(QStringLiteral("stepwise"))) {
            const QJsonArray r = size.value(QStringLiteral("stepwise")).toArray(); // min w, max w, step w, min h, max h, step h
            s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
            s->stepwise = {static_cast<uint32_t>(r[0].toInt()), static_cast<uint32_t>(r[1].toInt()), static_cast<uint32_t>(r[2].toInt()),
                           static_cast<uint32_t>(r[3].toInt()), static_cast<uint32_t>(r[4].toInt()), static_cast<uint32_t>(r[5].toInt())};
        } else {
            const QJsonArray d = size.value(QStringLiteral("discrete")).toArray();
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {static_cast<uint32_t>(d[0].toInt()), static_cast<uint32_t>(d[1].toInt())};
        }
        return 0;
    }
    if (request == VIDIOC_ENUM_FRAMEINTERVALS) {
        auto* iv = static_cast<v4l2_frmivalenum*>(argument);
        // Intervals are looked up by exact frame size. A stepwise entry is found only by its
        // largest size: with [2, 1920, 2, 2, 1080, 2] a request for 1920x1080 matches and one for
        // 1280x720 does not. The first matching entry decides, even when its own intervals are
        // used up.
        for (const QJsonValue& sv : findFormat(node, iv->pixel_format).value(QStringLiteral("sizes")).toArray()) {
            const QJsonObject size = sv.toObject();
            uint32_t w, h;
            if (size.contains(QStringLiteral("stepwise"))) {
                const QJsonArray r = size.value(QStringLiteral("stepwise")).toArray();
                w = static_cast<uint32_t>(r[1].toInt());
                h = static_cast<uint32_t>(r[4].toInt());
            } else {
                const QJsonArray d = size.value(QStringLiteral("discrete")).toArray();
                w = static_cast<uint32_t>(d[0].toInt());
                h = static_cast<uint32_t>(d[1].toInt());
            }
            if (w != iv->width || h != iv->height)
                continue;
            // A range is a single answer at index 0. [1, 60, 1, 1] reports 1/60 s as the shortest
            // and 1/1 s as the longest interval.
            if (size.contains(QStringLiteral("intervalRange"))) {
                if (iv->index > 0)
                    return fail(EINVAL);
                const QJsonArray r = size.value(QStringLiteral("intervalRange")).toArray(); // min num/den, max num/den
                iv->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
                iv->stepwise.min = {static_cast<uint32_t>(r[0].toInt()), static_cast<uint32_t>(r[1].toInt())};
                iv->stepwise.max = {static_cast<uint32_t>(r[2].toInt()), static_cast<uint32_t>(r[3].toInt())};
                iv->stepwise.step = {1, 1};
                return 0;
            }
            const QJsonArray intervals = size.value(QStringLiteral("intervals")).toArray();
            if (iv->index >= static_cast<uint32_t>(intervals.size()))
                return fail(EINVAL);
            const QJsonArray i = intervals.at(iv->index).toArray();
            iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            iv->discrete = {static_cast<uint32_t>(i[0].toInt()), static_cast<uint32_t>(i[1].toInt())};
            return 0;
        }
        return fail(EINVAL);
    }
    return fail(ENOTTY);
}
