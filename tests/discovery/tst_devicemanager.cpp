// Discovery on the simulated bus: which HID interfaces become devices, which objects survive a
// re-enumeration, the current device, and the capture-device index of each identity.
#include "update/quorvexdevicemanager.h"

#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "media/videodetect.h"
#include "recordedv4l2.h"
#include "sim/simulator.h"

#include <QJsonArray>
#include <QTest>

#include <thread>

using namespace quorvex::sim;
using DeviceList = std::vector<std::shared_ptr<QUORVEXDevice>>;

namespace {

// One manager serves the whole test program, so its list and current device outlive a test
// function unless init() and cleanup() reset them.
QUORVEXDeviceManager& manager() { return *QUORVEXDeviceManager::getInstance(); }

// The result tells whether the device list changed, not whether something was added: after an
// unplug the tests expect true with an empty `added`.
bool enumerate(DeviceList& added) { return manager().updateDeviceList(added, false); }

// Fields not set here keep the defaults of DeviceDescription; a test that needs another vendor id
// sets it on the returned value.
DeviceDescription desc(uint16_t productId, uint16_t usagePage = 0xFFFF, std::string path = {})
{
    DeviceDescription s;
    s.productId = productId;
    s.usagePage = usagePage;
    s.path = std::move(path);
    return s;
}

QString pathOf(int simId) { return QString::fromStdString(path(simId)); }

// Capture nodes named like the products: each name one UVC capture node.
std::shared_ptr<RecordedV4l2System> captureDevicesNamed(const QStringList& names)
{
    // Nodes get even numbers: the names at positions 0, 1 and 2 become video0, video2 and video4.
    // The recording lists nodes sorted as text, so the order of the names holds for up to five of
    // them; a sixth would be video10 and come before video2.
    QJsonObject nodes;
    for (int i = 0; i < names.size(); ++i) {
        QJsonObject cap{{"driver", "uvcvideo"}, {"card", names[i]}, {"capabilities", "84a00001"}, {"device_caps", "04200001"}};
        nodes.insert(QStringLiteral("video%1").arg(i * 2), QJsonObject{{"usbProduct", names[i]}, {"querycap", cap}, {"formats", QJsonArray{}}});
    }
    return std::make_shared<RecordedV4l2System>(nodes);
}

} // namespace

class DeviceManagerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // What start-up gives the device layer, so that devices find their capture devices.
        GlobalConfig::getInstance().captureDeviceLister = VideoDetect::listCaptureDevices;
    }
    // The capture system is replaced before enumerating, because the capture index is part of a
    // device's identity. With no capture nodes, the result does not depend on the machine running
    // the test.
    void init()
    {
        VideoDetect::getInstance()->setSystem(captureDevicesNamed({}));
        DeviceList added;
        enumerate(added);
        QVERIFY(manager().getDevices().empty());
    }
    // Qt Test calls this after a failed test too. The bus has to be cleared before enumerating, so
    // that the manager finds nothing and drops its devices.
    void cleanup()
    {
        clear();
        DeviceList added;
        enumerate(added);
        manager().setCurrentDevice(nullptr);
    }

    // Both descriptions share one path and differ only in usage page; the path is what makes them
    // one device.
    void twoCollectionsOfOneDeviceAreOneEntry()
    {
        const int a = plug(desc(4, 0xFFFF, "sim-hidraw-shared"));
        plug(desc(4, 0xFFA0, "sim-hidraw-shared"));
        DeviceList added;
        QVERIFY(enumerate(added));
        QCOMPARE(added.size(), size_t(1));
        QCOMPARE(manager().getDevices(), added);
        QCOMPARE(added[0]->path, pathOf(a));
        QCOMPARE(added[0]->productString, QStringLiteral("BRIMOLT"));
        QCOMPARE(added[0]->productId, uint16_t(4));
        QCOMPARE(added[0]->vendorId, AppSettings::makerVendorId());
    }

    // Of the three interfaces only the one on page 0xFFA0 is kept. Product 24 is plugged on two
    // pages, which shows that the page decides and not the product id.
    void otherUsagePagesAreIgnored()
    {
        plug(desc(4, 0x000C));
        plug(desc(24, 0xFF00));
        const int kept = plug(desc(24, 0xFFA0));
        DeviceList added;
        QVERIFY(enumerate(added));
        QCOMPARE(added.size(), size_t(1));
        QCOMPARE(added[0]->path, pathOf(kept));
    }

    void unchangedSetKeepsTheSameObjects()
    {
        plug(4);
        plug(28);
        DeviceList added;
        QVERIFY(enumerate(added));
        QCOMPARE(added.size(), size_t(2));
        const DeviceList before = manager().getDevices();

        // `added` still holds the two devices of the first call, so this also checks that the
        // manager empties the list it is given.
        QVERIFY(!enumerate(added));
        QVERIFY(added.empty());
        QCOMPARE(manager().getDevices(), before);
    }

    void pluggedDeviceComesAfterTheKnownOnes()
    {
        const int first = plug(24);
        DeviceList added;
        QVERIFY(enumerate(added));
        const auto known = added.at(0);
        // The new device is enumerated first, yet listed last.
        const int second = plug(desc(4, 0xFFFF, "sim-hidraw-0"));
        QVERIFY(enumerate(added));
        QCOMPARE(added.size(), size_t(1));
        QCOMPARE(added[0]->path, pathOf(second));
        const DeviceList now = manager().getDevices();
        QCOMPARE(now.size(), size_t(2));
        // Comparing shared pointers compares addresses: the known device must be the same object,
        // not an equal new one.
        QCOMPARE(now[0], known);
        QCOMPARE(now[0]->path, pathOf(first));
        QCOMPARE(now[1], added[0]);
    }

    void unplugging_data()
    {
        QTest::addColumn<bool>("unplugCurrent");
        QTest::newRow("the current device") << true;
        QTest::newRow("another device") << false;
    }
    void unplugging()
    {
        QFETCH(bool, unplugCurrent);
        const int a = plug(4);
        const int b = plug(31);
        DeviceList added;
        QVERIFY(enumerate(added));
        // The test relies on the first listed device being `a`, the one plugged first; the choice
        // of what to unplug below depends on it.
        const auto current = added.at(0);
        manager().setCurrentDevice(current);

        unplug(unplugCurrent ? a : b);
        // A removal alone counts as a change, so the call returns true although nothing was added.
        QVERIFY(enumerate(added));
        QVERIFY(added.empty());
        QCOMPARE(manager().getDevices().size(), size_t(1));
        if (unplugCurrent)
            QVERIFY(!manager().getCurrentDevice());
        else
            QCOMPARE(manager().getCurrentDevice(), current);
    }

    void nothingFoundEmptiesTheList()
    {
        plug(4);
        DeviceList added;
        QVERIFY(enumerate(added));
        manager().setCurrentDevice(added.at(0));
        // A weak pointer watches the object without keeping it alive. `added` has to be emptied as
        // well, since it is a holder besides the manager's list and its current device.
        std::weak_ptr<QUORVEXDevice> gone = added.at(0);
        added.clear();
        clear();
        QVERIFY(enumerate(added));
        QVERIFY(manager().getDevices().empty());
        QVERIFY(!manager().getCurrentDevice());
        // The last holder let go: the object is gone and its handle closed.
        QVERIFY(gone.expired());
    }

    // Product 0x92C4 is accepted under the maker's and the OEM's vendor id, while the OEM id is
    // accepted with no other product tried here.
    void oemVendorIdOnlyWith92C4_data()
    {
        QTest::addColumn<int>("vendorId");
        QTest::addColumn<int>("productId");
        QTest::addColumn<bool>("listed");
        QTest::newRow("OEM with 0x92C4") << int(AppSettings::oemVendorId()) << 0x92C4 << true;
        QTest::newRow("OEM with 4") << int(AppSettings::oemVendorId()) << 4 << false;
        QTest::newRow("maker with 0x92C4") << int(AppSettings::makerVendorId()) << 0x92C4 << true;
        QTest::newRow("another vendor with 0x92C4") << 0x1234 << 0x92C4 << false;
    }
    void oemVendorIdOnlyWith92C4()
    {
        QFETCH(int, vendorId);
        QFETCH(int, productId);
        QFETCH(bool, listed);
        DeviceDescription s = desc(uint16_t(productId));
        s.vendorId = uint16_t(vendorId);
        plug(s);
        DeviceList added;
        // The list starts empty, so an ignored device leaves it unchanged and the call returns
        // false; the expected result is therefore the same as `listed`.
        QCOMPARE(enumerate(added), listed);
        QCOMPARE(manager().getDevices().size(), size_t(listed ? 1 : 0));
        if (listed)
            QCOMPARE(added.at(0)->vendorId, uint16_t(vendorId));
    }

    // The identity carries the index of the first capture device named exactly like it; when
    // that index comes or goes the device counts as another one.
    void captureDeviceIndex()
    {
        // The index is the position in the list of capture devices, not the node number: "BRIMOLT"
        // first matches at position 2, which is node video4. "BRIMOLT " at position 1 differs by
        // its trailing blank, and the second "BRIMOLT" at position 3 comes too late.
        VideoDetect::getInstance()->setSystem(captureDevicesNamed({"HALBEX", "BRIMOLT ", "BRIMOLT", "BRIMOLT"}));
        plug(4);  // "BRIMOLT"
        plug(2);  // "HALBEX ": no capture device of that exact name
        plug(28); // "SOLVEK"
        DeviceList added;
        QVERIFY(enumerate(added));
        QCOMPARE(added.size(), size_t(3));
        QCOMPARE(added[0]->videoDeviceIndex, QStringLiteral("2"));
        QVERIFY(added[1]->videoDeviceIndex.isEmpty());
        QVERIFY(added[2]->videoDeviceIndex.isEmpty());
        const auto brimolt = added[0];
        const auto halbex = added[1];

        // "BRIMOLT" moves from position 2 to 0, so its old object is dropped and a new one is
        // appended. The other two keep their empty index and their objects, which gives the order
        // HALBEX, SOLVEK, BRIMOLT.
        VideoDetect::getInstance()->setSystem(captureDevicesNamed({"BRIMOLT"}));
        QVERIFY(enumerate(added));
        QCOMPARE(added.size(), size_t(1));
        QCOMPARE(added[0]->videoDeviceIndex, QStringLiteral("0"));
        QVERIFY(added[0] != brimolt);
        const DeviceList now = manager().getDevices();
        QCOMPARE(now.size(), size_t(3));
        QCOMPARE(now[0], halbex);
        QCOMPARE(now[2], added[0]);
    }

    // Re-enumerations on several threads while others copy the list and the current device.
    void concurrentUse()
    {
        // The bus stays as it is from here on, so only one of the 60 updates (3 threads with 20
        // each) has four devices to add; the others must find nothing new.
        for (uint16_t id : {4, 24, 28, 30})
            plug(id);
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            while (!stop) {
                for (const auto& device : manager().getDevices())
                    manager().setCurrentDevice(device);
                (void)manager().getCurrentDevice();
            }
        });
        std::vector<std::thread> enumerators;
        for (int t = 0; t < 3; ++t)
            enumerators.emplace_back([] {
                for (int i = 0; i < 20; ++i) {
                    DeviceList added;
                    manager().updateDeviceList(added, true);
                }
            });
        for (auto& t : enumerators)
            t.join();
        // The reader is stopped only after the enumerators have finished, so that it runs
        // alongside them. It must be joined before the function ends, because it uses `stop` by
        // reference.
        stop = true;
        reader.join();
        DeviceList added;
        // No change and exactly four entries show that the racing updates neither lost a device
        // nor listed one twice.
        QVERIFY(!enumerate(added));
        QCOMPARE(manager().getDevices().size(), size_t(4));
    }

    // Vendor and product id only count as a pair: 29 is a boot loader under the maker's or the
    // OEM's vendor id, but not under the module vendor's, whose boot ROM is 0x2711.
    void nonFx3Bootloaders_data()
    {
        QTest::addColumn<int>("vendorId");
        QTest::addColumn<int>("productId");
        QTest::addColumn<bool>("expected");
        QTest::newRow("module boot ROM") << 0x0A5C << 0x2711 << true;
        QTest::newRow("module vendor, switch boot loader id") << 0x0A5C << 29 << false;
        QTest::newRow("maker's switch boot loader") << int(AppSettings::makerVendorId()) << 29 << true;
        QTest::newRow("OEM's switch boot loader") << int(AppSettings::oemVendorId()) << 29 << true;
        QTest::newRow("maker's switch") << int(AppSettings::makerVendorId()) << 28 << false;
        QTest::newRow("another vendor") << 0x1234 << 29 << false;
    }
    // Checks the function on bare ids, so nothing is plugged into the simulated bus.
    void nonFx3Bootloaders()
    {
        QFETCH(int, vendorId);
        QFETCH(int, productId);
        QFETCH(bool, expected);
        QCOMPARE(isQuorvexNonFx3BootloaderDevice(uint16_t(vendorId), uint16_t(productId)), expected);
    }
};

// Runs the private slots under a QCoreApplication, so no display is needed. The moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(DeviceManagerTest)
#include "tst_devicemanager.moc"
