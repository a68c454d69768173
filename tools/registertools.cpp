/*
 * Reads a range of device registers one by one and turns them into text lines. The three
 * chip-specific functions differ only in range, digit width, line template and reader lambda;
 * dumpRegisters holds the shared loop, with a DeviceWatch around every read and an optional job
 * for progress and cancelling. The returned RegisterDump carries the lines plus the flags and
 * failures from which note() later builds its message.
 */
#include "tools/registertools.h"

#include "device/quorvexdevice.h"
#include "tools/devicewatch.h"
#include "tools/workerjob.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// The digits are a minimum width: lowerHex(10, 2) gives "0a", while a value needing more digits is
// not cut.
QString lowerHex(int value, int digits) { return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')); }

} // namespace

RegisterDump dumpRegisters(QUORVEXDevice& device, int last, int digits, const QString& line,
                           const std::function<std::optional<int>(int reg)>& read, WorkerJob* job)
{
    RegisterDump dump;
    dump.digits = digits;
    dump.registers = last + 1;
    DeviceWatch watch(device);
    for (int reg = 0; reg <= last; ++reg) {
        // Checked before the read, so the lines gathered so far stay in the dump.
        if (job && job->cancelled()) {
            dump.cancelled = true;
            break;
        }
        std::optional<int> value;
        // The lambda stores the result in value and tells the watch only whether there was one.
        const DeviceWatch::Read how = watch.read([&] { return (value = read(reg)).has_value(); });
        // Leaves before anything is recorded, so the register being read gets neither a line nor
        // an entry in failed.
        if (how == DeviceWatch::Read::Gone || how == DeviceWatch::Read::Busy)
            break;
        if (!value)
            dump.failed.push_back(reg);
        dump.lines += line.arg(lowerHex(reg, digits), value ? QStringLiteral("0x") + lowerHex(*value, digits) : QStringLiteral("-1"));
        if (job) {
            // The percent is set before notify() so that the handler finds the new figure. With
            // last 0xFE, register 0 gives 100 / 255 = 0 and the final one 25500 / 255 = 100.
            job->setPercent(int(qint64(reg + 1) * 100 / (last + 1)));
            job->notify();
        }
    }
    dump.deviceGone = watch.gone();
    dump.deviceBusy = watch.busy();
    return dump;
}

QString firstFewAndMore(const QStringList& names, size_t total)
{
    QString text = names.join(QStringLiteral(", "));
    // Five names with a total of 8 end in " and 3 more".
    if (total > size_t(names.size()))
        text += QCoreApplication::translate("RegisterTools", " and %1 more").arg(total - size_t(names.size()));
    return text;
}

QString RegisterDump::note() const
{
    QStringList parts;
    if (deviceGone)
        parts << DeviceWatch::goneText();
    else if (cancelled)
        parts << QCoreApplication::translate("RegisterTools", "Cancelled; the remaining registers were not read.");
    if (!failed.empty()) {
        QStringList named;
        for (size_t i = 0; i < failed.size() && i < kNamedFailures; ++i)
            named << QStringLiteral("0x") + lowerHex(failed[i], digits);
        parts << QCoreApplication::translate("RegisterTools", "%1 of %2 registers could not be read (shown as -1): %3.")
                     .arg(failed.size())
                     .arg(registers)
                     .arg(firstFewAndMore(named, failed.size()));
    }
    return parts.join(QLatin1Char('\n'));
}

RegisterDump dumpVidProcRegisters(QUORVEXDevice& device, bool config, WorkerJob* job)
{
    return dumpRegisters(device, 0xFE, 2, QStringLiteral("0x%1 => %2\n"), [&](int reg) -> std::optional<int> {
        uint8_t value = 0;
        if (!device.getVidProcRegister(uint8_t(reg), &value, 1, config))
            return std::nullopt;
        return value;
    }, job);
}

RegisterDump dumpI2cRegisters(QUORVEXDevice& device, uint8_t chip, WorkerJob* job)
{
    return dumpRegisters(device, 0xFE, 2, QStringLiteral("0x%1 , %2,\n"), [&](int reg) -> std::optional<int> {
        uint8_t value = 0;
        if (!device.I2cRead(chip, uint8_t(reg), 1, &value))
            return std::nullopt;
        return value;
    }, job);
}

RegisterDump dumpSdiRxRegisters(QUORVEXDevice& device, WorkerJob* job)
{
    return dumpRegisters(device, 0x0495, 4, QStringLiteral("0x%1 => %2\n"), [&](int reg) -> std::optional<int> {
        uint16_t value = 0;
        if (!device.getSdiRxRegister(uint16_t(reg), &value))
            return std::nullopt;
        return value;
    }, job);
}
