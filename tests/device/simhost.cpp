/*
 * Runs table-driven cases against a simulated device and compares what reached it with what the
 * case lists. runCase describes and plugs a device, connects the host object to it, runs the
 * operation, then hands the device's command log to checkReceived. The whole log is compared in
 * order, so an extra, missing or swapped command fails the case.
 */
#include "simhost.h"

#include "virtualclock.h"

#include <QTest>

namespace quorvex::test {

QByteArray hex(const QByteArray& bytes) { return bytes.toHex(' ').toUpper(); }

QByteArray fromHex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

QString checkReceived(int simDevice, const QByteArrayList& messages)
{
    const auto log = sim::commandLog(simDevice);
    if (log.size() != size_t(messages.size()))
        return QStringLiteral("received %1 reports, expected %2").arg(log.size()).arg(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const auto& report = log[size_t(i)];
        const QByteArray got(reinterpret_cast<const char*>(report.data()), qsizetype(report.size()));
        const QByteArray& want = messages[i];
        // The message 09 01 B1 becomes 00, the sequence byte, 09 01 B1 and 59 zeros, so a stray
        // byte in the padding is a mismatch too.
        QByteArray expected(64, '\0');
        expected[1] = got.size() > 1 ? got[1] : '\0'; // the sequence byte is the exchange's own
        expected.replace(2, want.size(), want);
        if (got != expected)
            return QStringLiteral("report %1 is %2, expected %3").arg(i).arg(QString::fromLatin1(hex(got)), QString::fromLatin1(hex(expected)));
    }
    return QString();
}

void addCaseRows(const std::vector<DeviceCase>& cases)
{
    QTest::addColumn<int>("row");
    for (size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << int(i);
}

void runCase(const DeviceCase& c)
{
    // Devices that do not answer cost only virtual time.
    VirtualClock clock;
    sim::DeviceDescription desc;
    desc.productId = uint16_t(c.product);
    if (c.desc)
        c.desc(desc);
    const int id = sim::plug(desc);
    if (c.setup)
        c.setup(id);
    // The setup has already run here, so preset registers and forced failures are in place before
    // the operation.
    auto device = connectHost(id);
    QVERIFY(device);
    const QVariant result = c.operation(*device);
    // Checked before the result, so a wrong command is reported rather than the wrong value it led
    // to.
    const QString mismatch = checkReceived(id, c.received);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(result, c.result);
    if (c.effect)
        QCOMPARE(c.effect(id), c.effectValue);
}

} // namespace quorvex::test
