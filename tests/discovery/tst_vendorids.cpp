// The maker's and the OEM's vendor-id settings as discovery uses them. The ids are read once per
// process, so each setting is tried in a child process of this test with its own settings
// folder, on a simulated bus that carries devices of the defaults, of a configured id and of a
// stranger.
#include "device/appsettings.h"
#include "sim/simulator.h"
#include "testdeadline.h"
#include "update/quorvexdevicemanager.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Starts this same program again for each row, with --child and the settings to try, and compares
// what the child prints. The child stores the settings, plugs five simulated devices, lets the
// device manager list them and writes one RESULT line with both vendor ids and the devices found.
// The parent gives it an empty settings folder, reads that line from its standard output and looks
// for a refusal warning on its standard error.
constexpr uint16_t kConfiguredId = 0x2E8A;
constexpr uint16_t kStrangerId = 0x1234;

// --child key=value...: sets the settings, plugs the devices, prints what discovery lists.
int listChild(const QStringList& settings)
{
    // The settings are stored before an id is read, since a later change would not count in this
    // process. Each text needs an equals sign: makerVendorId=0x2E8A becomes the key
    // usb/makerVendorId with the value 0x2E8A.
    for (const QString& s : settings) {
        const qsizetype eq = s.indexOf(QLatin1Char('='));
        AppSettings::setValue(QStringLiteral("usb/") + s.left(eq), s.mid(eq + 1));
    }
    // The stranger also carries product 0x92C4, so a match on the product id alone would show up
    // as an extra entry in the list.
    for (const auto& [vendor, product] : std::initializer_list<std::pair<uint16_t, uint16_t>>{
             {AppSettings::kDefaultMakerVendorId, 4},
             {AppSettings::kDefaultOemVendorId, 0x92C4},
             {kConfiguredId, 24},
             {kStrangerId, 26},
             {kStrangerId, 0x92C4}}) {
        quorvex::sim::DeviceDescription desc;
        desc.productId = product;
        desc.vendorId = vendor;
        quorvex::sim::plug(desc);
    }
    std::vector<std::shared_ptr<QUORVEXDevice>> added;
    QUORVEXDeviceManager::getInstance()->updateDeviceList(added, true);
    QStringList found;
    for (const auto& d : added)
        found << QStringLiteral("%1:%2").arg(d->vendorId, 4, 16, QLatin1Char('0')).arg(d->productId, 4, 16, QLatin1Char('0'));
    // Sorting makes the line independent of the order in which the devices are found.
    found.sort();
    const QByteArray line = QStringLiteral("RESULT:%1 %2 %3\n")
                                .arg(AppSettings::makerVendorId(), 4, 16, QLatin1Char('0'))
                                .arg(AppSettings::oemVendorId(), 4, 16, QLatin1Char('0'))
                                .arg(found.join(QLatin1Char(',')))
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    quorvex::sim::clear();
    return 0;
}

} // namespace

class TestVendorIds : public QObject {
    Q_OBJECT
private slots:
    void settings_data()
    {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("result");   // maker id, OEM id, devices listed
        QTest::addColumn<QString>("warning"); // a line of the child's log, empty for none

        // Maker id, OEM id, then the sorted devices as vendor:product in hex. Only the two devices
        // with default ids are listed, not those with 2e8a or 1234.
        const QString defaults = QStringLiteral("ffff fffe fffe:92c4,ffff:0004");
        QTest::newRow("unset") << QStringList{} << defaults << QString();
        QTest::newRow("maker 0") << QStringList{"makerVendorId=0"} << defaults
                                 << "Setting usb/makerVendorId=\"0\" is not a USB vendor id; using 0xFFFF";
        QTest::newRow("maker 0x0000") << QStringList{"makerVendorId=0x0000"} << defaults
                                      << "Setting usb/makerVendorId=\"0x0000\" is not a USB vendor id; using 0xFFFF";
        QTest::newRow("OEM 0") << QStringList{"oemVendorId=0"} << defaults
                               << "Setting usb/oemVendorId=\"0\" is not a USB vendor id; using 0xFFFE";
        // 0x10000 is one more than 16 bits can hold. Cut to 16 bits it would be 0, so it has to be
        // refused and not shortened.
        QTest::newRow("maker beyond 16 bits") << QStringList{"makerVendorId=0x10000"} << defaults
                                              << "Setting usb/makerVendorId=\"0x10000\" is not a USB vendor id; using 0xFFFF";
        QTest::newRow("maker not a number") << QStringList{"makerVendorId=vendor"} << defaults
                                            << "Setting usb/makerVendorId=\"vendor\" is not a USB vendor id; using 0xFFFF";
        // The configured id replaces the default: product 24 (0x0018) at 2e8a is listed and
        // ffff:0004 no longer is.
        QTest::newRow("maker configured") << QStringList{"makerVendorId=0x2E8A"} << QStringLiteral("2e8a fffe 2e8a:0018,fffe:92c4")
                                          << QString();
        // 4660 is 0x1234, the stranger's id. Its 0x92C4 device now counts as the OEM's, but its
        // product 26 is still left out.
        QTest::newRow("OEM configured in decimal") << QStringList{"oemVendorId=4660"}
                                                   << QStringLiteral("ffff 1234 1234:92c4,ffff:0004") << QString();
    }

    // A refused setting leaves discovery on the default: the stranger's devices are never listed
    // as the maker's, and the log says why.
    void settings()
    {
        QFETCH(QStringList, settings);
        QFETCH(QString, result);
        QFETCH(QString, warning);

        QTemporaryDir config;
        QVERIFY(config.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the child at the temporary folder for its settings, so neither the user's own
        // settings nor those of an earlier row reach it.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + settings);
        QVERIFY2(child.waitForStarted(quorvex::test::msUntilTestDeadline()), qPrintable(child.errorString()));
        QVERIFY2(child.waitForFinished(quorvex::test::msUntilTestDeadline()), "the child did not end before the test's deadline");
        // A crashed child has no meaningful exit code, so the kind of exit is checked first.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        const qsizetype at = out.lastIndexOf(QStringLiteral("RESULT:"));
        QVERIFY2(at >= 0, qPrintable(out + err));
        // Skips the seven characters of "RESULT:" and trims the line end.
        QCOMPARE(out.mid(at + 7).trimmed(), result);
        // A row without a warning also checks that the child did not complain about an id it
        // should accept.
        if (warning.isEmpty())
            QVERIFY2(!err.contains(QLatin1String("vendor id")), qPrintable(err));
        else
            QVERIFY2(err.contains(warning), qPrintable(err));
    }
};

int main(int argc, char** argv)
{
    // The child branch comes before QTest sees the arguments, since --child is not one of its
    // options. The settings start at argv[2].
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
        QStringList settings;
        for (int i = 2; i < argc; ++i)
            settings << QString::fromLocal8Bit(argv[i]);
        return listChild(settings);
    }
    QCoreApplication app(argc, argv);
    TestVendorIds test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vendorids.moc"
