#pragma once
// Tests only: stand-in capture devices for the preview page. The window lists these devices and
// their formats in place of the machine's cameras and plays FFmpeg's generated input ("lavfi")
// with the graph given for the chosen device, size, format and rate. Filter graphs can read
// files, so this reaches the window only as a constructor argument, never from a setting or a
// device name.
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <set>

struct TestCaptureDevices {
    using Formats = std::map<QString, std::map<QString, std::set<float>>>;

    struct Device {
        QString index; // as the capture-device list hands it out
        QString name;
        Formats formats;
    };

    QList<Device> devices;
    // The graph played for one choice; the choice's texts are those of the four combo boxes.
    std::function<QString(const QString& index, const QString& size, const QString& format, const QString& rate)> graph;
};
