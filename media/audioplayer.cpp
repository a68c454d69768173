#include "media/audioplayer.h"

#include "media/audiodevices.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>

#include <utility>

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
    // Qt's sound-server backend handles the events that wait while it deletes a sink or a
    // source, and one of them may stop (or start) the monitor again: the members let go of
    // both first, so that such a call finds nothing of theirs and never deletes them twice.
    QAudioSink* const oldSink = std::exchange(sink, nullptr);
    QAudioSource* const oldSource = std::exchange(source, nullptr);
    stream = nullptr;
    // The sink reads from the source's stream: it goes first, so it never pulls from a stream
    // that is already gone.
    if (oldSink) {
        oldSink->stop();
        delete oldSink;
    }
    if (oldSource) {
        oldSource->stop();
        delete oldSource;
    }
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
