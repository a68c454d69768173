#include "media/audioplayer.h"

#include "media/audiodevices.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>

namespace {

// The first device of that description that takes the format, in the system's order: two
// devices may share a description, and only one of them may take the format.
bool findDevice(QAudioDevice::Mode mode, const QString& description, const QAudioFormat& format, QAudioDevice& found)
{
    for (const quorvex::ListedAudioDevice& listed : quorvex::audioDevices(mode, format)) {
        if (listed.description == description && listed.takesFormat) {
            found = listed.device;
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

    QAudioDevice input;
    QAudioDevice output;
    if (!findDevice(QAudioDevice::Input, inputDescription, format, input)
        || !findDevice(QAudioDevice::Output, outputDescription, format, output))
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
