/*
 * Turns the V4L2 capture nodes into a numbered device list, in which an index is a position in the
 * current enumeration. Udev events wake a socket notifier, whose handler drains the monitor and
 * re-reads the list through detectChange. Format and path queries enumerate the nodes afresh
 * rather than use the stored list. The mutex guards the system pointer and the list, and is
 * released before nodes are read or the listener runs.
 */
#include "media/videodetect.h"

#include "platform/udevmonitor.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

// A text that is no number, or one outside the int range, counts as 0.
int indexNumber(const QString& index)
{
    bool ok = false;
    const int n = index.toInt(&ok, 10);
    return ok ? n : 0;
}

} // namespace

VideoDetect* VideoDetect::getInstance()
{
    static VideoDetect instance;
    return &instance;
}

VideoDetect::VideoDetect() : system_(std::make_shared<LinuxV4l2System>()) {}

VideoDetect::~VideoDetect()
{
    // The notifier belongs to the application object, which may already be gone at exit.
    if (notifier_)
        delete notifier_.data();
}

void VideoDetect::setSystem(std::shared_ptr<V4l2System> system)
{
    std::lock_guard lock(mutex_);
    system_ = std::move(system);
}

std::shared_ptr<V4l2System> VideoDetect::system()
{
    std::lock_guard lock(mutex_);
    // The returned copy keeps the source alive for the caller even if setSystem replaces it
    // meanwhile.
    return system_;
}

QList<V4l2CaptureNode> VideoDetect::captureNodes()
{
    const std::shared_ptr<V4l2System> source = system();
    return source ? v4l2CaptureNodes(*source) : QList<V4l2CaptureNode>{};
}

void VideoDetect::startScan()
{
    {
        std::lock_guard lock(mutex_);
        devices.clear();
    }
    // Once a monitor exists, a further call only empties the list.
    if (monitor_)
        return;
    monitor_ = std::make_unique<UdevMonitor>("video4linux");
    if (!monitor_->isValid())
        return;
    notifier_ = new QSocketNotifier(monitor_->fd(), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier_.data(), &QSocketNotifier::activated, [this] { onNotification(); });
}

void VideoDetect::onNotification()
{
    bool changed = false;
    QString action;
    // Draining everything pending merges a burst of events into a single re-read.
    while (monitor_->receive(&action, nullptr))
        changed = changed || action == QLatin1String("add") || action == QLatin1String("remove");
    if (!changed)
        return;
    // The listener gets a list of its own: the shared one may be re-read meanwhile by a thread
    // that enumerates devices.
    QList<std::pair<QString, QString>> list;
    detectChange(list);
}

QList<std::pair<QString, QString>> VideoDetect::listCaptureDevices()
{
    QList<std::pair<QString, QString>> devices;
    getInstance()->detectChange(devices);
    return devices;
}

void VideoDetect::detectChange(QList<std::pair<QString, QString>>& out)
{
    QList<std::pair<QString, QString>> list;
    // Read before locking, because captureNodes takes the same non-recursive mutex through
    // system().
    const QList<V4l2CaptureNode> nodes = captureNodes();
    for (qsizetype i = 0; i < nodes.size(); ++i)
        list.append({QString::number(i), nodes[i].name});
    {
        std::lock_guard lock(mutex_);
        devices = list;
    }
    // A caller may pass the member list itself, which already holds the result.
    if (&out != &devices)
        out = list;
    // One load serves both the test and the call. The listener runs on the thread that called
    // detectChange.
    if (const ChangeCallback callback = changeCallback.load())
        callback(out);
}

std::map<QString, std::map<QString, std::set<float>>> VideoDetect::listFormats(const QString& index)
{
    const std::shared_ptr<V4l2System> source = system();
    if (!source)
        return {};
    const QList<V4l2CaptureNode> nodes = v4l2CaptureNodes(*source);
    // Text that is no number selects the first device here, whereas devicePath answers it with an
    // empty path.
    const int position = indexNumber(index);
    if (position < 0 || position >= nodes.size())
        return {};
    return v4l2ListFormats(*source, nodes[position].node);
}

QString VideoDetect::devicePath(const QString& index)
{
    const QList<V4l2CaptureNode> nodes = captureNodes();
    bool ok = false;
    const int position = index.toInt(&ok, 10);
    if (!ok || position < 0 || position >= nodes.size())
        return {};
    return nodes[position].path;
}
