#include "tools/devicewatch.h"

#include "device/clock.h"
#include "device/quorvexdevice.h"

#include <QCoreApplication>

#include <hidapi/hidapi.h>

#include <cstdio>

DeviceWatch::DeviceWatch(QUORVEXDevice& device)
    : device_(device)
{
}

DeviceWatch::Read DeviceWatch::read(const std::function<bool()>& read)
{
    if (gone_)
        return Read::Gone;
    const auto start = quorvex::clockNow();
    if (read()) {
        timeoutsInARow_ = 0;
        return Read::Answered;
    }
    const bool waitedOut = quorvex::clockNow() - start >= kTimedOutAfter;
    // A failed exchange closes the device's handle and the next one opens it again: the same
    // open tells now whether there is anything left to read from.
    if (stillOpens()) {
        if (!waitedOut) {
            timeoutsInARow_ = 0;
            return Read::Refused;
        }
        if (++timeoutsInARow_ < kTimeoutsInARow)
            return Read::TimedOut;
    }
    gone_ = true;
    std::printf("%s\n", qPrintable(QStringLiteral("Device %1 stopped answering; its job was ended").arg(device_.path)));
    std::fflush(stdout);
    return Read::Gone;
}

bool DeviceWatch::stillOpens() const
{
    hid_device* probe = hid_open_path(device_.path.toLocal8Bit().constData());
    if (!probe)
        return false;
    hid_close(probe);
    return true;
}

QString DeviceWatch::goneText()
{
    return QCoreApplication::translate("DeviceWatch", "The device stopped answering; the remaining registers were not read.");
}
