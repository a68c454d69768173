// The volume and serial-port listers: what the system's give, and the seam tests use.
#include "platform/serialportlister.h"
#include "platform/volumes.h"
#include "transport/ptypair.h"

#include <QFileInfo>
#include <QTest>

using namespace quorvex;

// Checks the volume and serial-port listings in two states: the system's own, and a replacement
// function installed by the test. The installed function outlasts the test that set it, so each
// test first puts both or the one it uses into the state it needs. An empty function brings the
// system's listing back.
class PlatformListersTest : public QObject {
    Q_OBJECT

private slots:
    void systemVolumesIncludeTheRootFileSystem()
    {
        installVolumeLister({});
        const std::vector<MountedVolume> volumes = mountedVolumes();
        QVERIFY(std::any_of(volumes.begin(), volumes.end(), [](const MountedVolume& v) { return v.rootPath == QLatin1String("/"); }));
    }

    void pseudoTerminalsAreNotListed()
    {
        // Clears a lister left by an earlier test, since a failed check returns before that test's
        // own cleanup.
        installSerialPortLister({});
        PtyPair pair;
        QVERIFY(pair.isReady());
        const QString pty = QFileInfo(pair.first()).canonicalFilePath();
        // A path that does not resolve comes back empty and fails here, so the loop below cannot
        // pass by comparing against nothing.
        QVERIFY(pty.startsWith(QLatin1String("/dev/pts/")));
        // A machine with no serial ports passes too; the pair stays open throughout the listing.
        for (const SerialPortDescription& port : availableSerialPorts()) {
            QVERIFY(port.systemLocation != pty);
            QVERIFY(!port.systemLocation.startsWith(QLatin1String("/dev/pts/")));
        }
    }

    void installedListersReplaceTheSystemsUntilRemoved()
    {
        installVolumeLister([] { return std::vector<MountedVolume>{{QStringLiteral("QUORVEX_BL"), QStringLiteral("/tmp/drive")}}; });
        installSerialPortLister([] {
            return std::vector<SerialPortDescription>{{QStringLiteral("/dev/pts/7"), QStringLiteral("/dev/pts/7"), uint16_t(0xFFFF), uint16_t(29)}};
        });
        const auto volumes = mountedVolumes();
        // Exactly one entry shows the system's volumes are replaced, not added to, and guards the
        // index below.
        QCOMPARE(volumes.size(), size_t(1));
        QCOMPARE(volumes[0].name, QStringLiteral("QUORVEX_BL"));
        QCOMPARE(volumes[0].rootPath, QStringLiteral("/tmp/drive"));
        const auto ports = availableSerialPorts();
        QCOMPARE(ports.size(), size_t(1));
        QCOMPARE(*ports[0].productId, uint16_t(29));

        installVolumeLister({});
        installSerialPortLister({});
        const auto system = mountedVolumes();
        QVERIFY(std::none_of(system.begin(), system.end(), [](const MountedVolume& v) { return v.rootPath == QLatin1String("/tmp/drive"); }));
        const auto systemPorts = availableSerialPorts();
        // The system's listing leaves out pseudo-terminals, so this path could only come from the
        // removed lister.
        QVERIFY(std::none_of(systemPorts.begin(), systemPorts.end(),
                             [](const SerialPortDescription& p) { return p.systemLocation == QLatin1String("/dev/pts/7"); }));
    }
};

QTEST_GUILESS_MAIN(PlatformListersTest)
#include "tst_platformlisters.moc"
