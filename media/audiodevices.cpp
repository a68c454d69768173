#include "media/audiodevices.h"

#include "platform/replaceable.h"

#include <QMediaDevices>

namespace quorvex {
namespace {

Replaceable<AudioDeviceLister> lister;

std::vector<ListedAudioDevice> systemAudioDevices(QAudioDevice::Mode mode, const QAudioFormat& format)
{
    std::vector<ListedAudioDevice> listed;
    const QList<QAudioDevice> devices = mode == QAudioDevice::Input ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs();
    for (const QAudioDevice& device : devices)
        listed.push_back({device, device.description(), device.isFormatSupported(format)});
    return listed;
}

} // namespace

std::vector<ListedAudioDevice> audioDevices(QAudioDevice::Mode mode, const QAudioFormat& format)
{
    const AudioDeviceLister installed = lister.installed();
    return installed ? installed(mode, format) : systemAudioDevices(mode, format);
}

void installAudioDeviceLister(AudioDeviceLister replacement) { lister.install(std::move(replacement)); }

} // namespace quorvex
