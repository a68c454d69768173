#include "app/logmessagehandler.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

void qtLogMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtCriticalMsg && type != QtFatalMsg)
        return;
    const QByteArray bytes = message.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Qt aborts right after a fatal message, and abort() drops what stdout still buffers.
    if (type == QtFatalMsg)
        std::fflush(stdout);
}
