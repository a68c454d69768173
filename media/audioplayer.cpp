#include "media/audioplayer.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
#include <QMediaDevices>

namespace {

// The first device of that description that takes the format, in the system's order: two
// devices may share a description, and only one of them may take the format.
bool findDevice(const QList<QAudioDevice>& devices, const QString& description,
                const QAudioFormat& format, QAudioDevice& found)
{
    for (const QAudioDevice& device : devices) {
        if (device.description() == description && device.isFormatSupported(format)) {
            found = device;
            return true;
        }
    }
    return false;
}

} // namespace

AudioPlayer::AudioPlayer() = default;

AudioPlayer::~AudioPlayer()
{
    stop();
}

void AudioPlayer::stop()
{
    // The sink reads from the source's stream: it goes first, so it never pulls from a stream
    // that is already gone.
    if (sink) {
        sink->stop();
        delete sink;
        sink = nullptr;
    }
    if (source) {
        source->stop();
        delete source;
        source = nullptr;
    }
    stream = nullptr;
}

bool AudioPlayer::playDevice(QString inputDescription, QString outputDescription)
{
    stop();

    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);

    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (inputs.isEmpty())
        return false;
    QAudioDevice input;
    const bool haveInput = findDevice(inputs, inputDescription, format, input);

    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    if (outputs.isEmpty() || !haveInput)
        return false;
    QAudioDevice output;
    if (!findDevice(outputs, outputDescription, format, output))
        return false;

    source = new QAudioSource(input, format);
    sink = new QAudioSink(output, format);
    stream = source->start();
    if (!stream) {
        stop();
        return false;
    }
    sink->start(stream);
    if (sink->error() != QAudio::NoError || source->error() != QAudio::NoError) {
        stop();
        return false;
    }
    return true;
}
