#pragma once
// Lists the system's audio inputs and outputs by their descriptions for the window's audio
// selectors. There is no notification of its own: the window asks when it refreshes devices.
#include <QList>
#include <QString>

using AudioDetectCallback = void (*)(QList<QString> inputs, QList<QString> outputs);

class AudioDetect {
public:
    explicit AudioDetect(AudioDetectCallback callback);

    // Fills both lists in the order the system gives, then hands copies to the callback.
    void detectChange(QList<QString>& inputs, QList<QString>& outputs);

    AudioDetectCallback changeCallback = nullptr;
};
