#pragma once
// The system's video capture devices as (index, name) pairs, followed through the platform's
// add and remove notifications, and the formats of one of them.
#include "platform/v4l2.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

class QSocketNotifier;
class UdevMonitor;

class VideoDetect {
public:
    using ChangeCallback = void (*)(QList<std::pair<QString, QString>>& devices);

    static VideoDetect* getInstance();

    // Starts following add and remove notifications, delivered on the calling thread's event
    // loop (the GUI thread); empties the list but does not re-read it.
    void startScan();
    // Re-reads the list, copies it into out and calls the listener with out.
    void detectChange(QList<std::pair<QString, QString>>& out);
    // detectChange of the one instance, as a value: what the device layer is given at start-up
    // to match its devices with their capture devices.
    static QList<std::pair<QString, QString>> listCaptureDevices();
    // Per resolution, per format word, the maximum frame rates of the device at that index.
    std::map<QString, std::map<QString, std::set<float>>> listFormats(const QString& index);
    // The node path that the capture input opens for that index; empty when there is none.
    QString devicePath(const QString& index);

    // Where the devices are read from; tests give recorded answers or an empty machine.
    void setSystem(std::shared_ptr<V4l2System> system);

    // Written under the object's lock by every re-read; read it through detectChange's copy.
    QList<std::pair<QString, QString>> devices;
    std::atomic<ChangeCallback> changeCallback{nullptr};

    ~VideoDetect();
    VideoDetect(const VideoDetect&) = delete;
    VideoDetect& operator=(const VideoDetect&) = delete;

private:
    VideoDetect();
    std::shared_ptr<V4l2System> system();
    QList<V4l2CaptureNode> captureNodes();
    void onNotification();

    std::mutex mutex_;
    std::shared_ptr<V4l2System> system_;
    std::unique_ptr<UdevMonitor> monitor_;
    QPointer<QSocketNotifier> notifier_;
};
