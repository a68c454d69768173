// The device's SSH shell, offered to the terminal. Host keys are kept per device serial, so
// each camera behind the shared link-local address is held to its own key.
#include "device/quorvexdevice.h"

bool QUORVEXDevice::ConnectSsh(const QString& host, uint16_t port, const QString& user, const QString& password)
{
    // A job holding the device (a camera update) may restart it or rely on its shell as it is.
    if (refusesCaller())
        return false;
    QString serial;
    {
        std::lock_guard lock(infoMutex);
        serial = boardText;
    }
    const QByteArray userBytes = user.toUtf8();
    QByteArray passwordBytes = password.toUtf8();
    const bool connected = sshShell.connect(host, port, userBytes.constData(), passwordBytes.constData(), serial);
    passwordBytes.fill('\0');
    return connected;
}

void QUORVEXDevice::DisconnectSsh() { sshShell.disconnect(); }

bool QUORVEXDevice::WriteSsh(const QString& text)
{
    if (!sshShell.is_connected() || refusesCaller())
        return false;
    return sshShell.write(text);
}

QString QUORVEXDevice::ReadSsh()
{
    if (!sshShell.is_connected())
        return {};
    return sshShell.read();
}

bool QUORVEXDevice::isSshConnected() { return sshShell.is_connected(); }
