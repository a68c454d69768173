#pragma once
// Live monitor: plays one audio input on one audio output so that the user hears what the
// device delivers. GUI thread only; the streaming itself runs inside Qt Multimedia.
#include <QAudioFormat>
#include <QString>

class QAudioSink;
class QAudioSource;
class QIODevice;

class AudioPlayer {
public:
    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Ends a running monitor, then plays the input of that description on the output of that
    // description (the first of each that supports 48 kHz stereo 16-bit). False, with nothing
    // running, when either cannot be had.
    bool playDevice(QString inputDescription, QString outputDescription);
    // Harmless when nothing runs.
    void stop();

private:
    QAudioSource* source = nullptr;
    QAudioSink* sink = nullptr;
    QIODevice* stream = nullptr; // owned by the source
    QAudioFormat format;
};
