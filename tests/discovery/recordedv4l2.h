#pragma once
// Answers the V4L2 calls from a recording of what real nodes answered (our own JSON format):
// per node its capability answer, its USB product string and its formats with frame sizes
// and frame intervals. Enumerations end with EINVAL after the last entry, as the kernel's do.
#include "platform/v4l2.h"

#include <QJsonObject>

#include <map>

class RecordedV4l2System final : public V4l2System {
public:
    static std::shared_ptr<RecordedV4l2System> fromFile(const QString& path);
    explicit RecordedV4l2System(QJsonObject nodes);

    QStringList nodeNames() override;
    QString nodePath(const QString& node) override;
    int open(const QString& node) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void close(int fd) override;
    QString usbProductString(const QString& node) override;

    int openDescriptors() const { return static_cast<int>(open_.size()); }

private:
    QJsonObject nodes_;
    std::map<int, QString> open_;
    int nextFd_ = 100;
};
