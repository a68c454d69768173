#pragma once
// The system's audio inputs or outputs as the monitor picks from them: each device with its
// description and whether it takes the format the monitor asks for. The real lister asks Qt
// Multimedia; tests install their own, since no sound server can be made to offer a device that
// refuses a format at will.
#include <QAudioDevice>
#include <QAudioFormat>
#include <QString>

#include <functional>
#include <vector>

namespace quorvex {

struct ListedAudioDevice {
    QAudioDevice device;
    QString description;
    bool takesFormat = false;
};

// The devices of that direction in the order the system lists them, each checked against
// `format`.
std::vector<ListedAudioDevice> audioDevices(QAudioDevice::Mode mode, const QAudioFormat& format);

using AudioDeviceLister = std::function<std::vector<ListedAudioDevice>(QAudioDevice::Mode mode, const QAudioFormat& format)>;
// Replaces how audioDevices() finds the devices; an empty lister restores the system's.
void installAudioDeviceLister(AudioDeviceLister lister);

} // namespace quorvex
