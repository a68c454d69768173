#include "media/audiodetect.h"

#include <QAudioDevice>
#include <QMediaDevices>

AudioDetect::AudioDetect(AudioDetectCallback callback)
    : changeCallback(callback)
{
}

void AudioDetect::detectChange(QList<QString>& inputs, QList<QString>& outputs)
{
    inputs.clear();
    outputs.clear();
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        inputs.append(device.description());
    for (const QAudioDevice& device : QMediaDevices::audioOutputs())
        outputs.append(device.description());
    if (changeCallback)
        changeCallback(inputs, outputs);
}
