#pragma once
// Shared helpers of the update-engine tests: what the engine told the user and the window (from
// whatever thread), scripted dialog answers, update packages written to disk or published on the
// firmware server, host objects and flash of simulated devices, waits for other threads, and
// the virtual clocks that hold those threads.
#include "device/clock.h"
#include "device/firmwareupdatestate.h"
#include "outputcapture.h"
#include "testbytes.h"
#include "testdeadline.h"
#include "testfiles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QUORVEXDevice;

namespace quorvex::test {

class Recorder {
public:
    struct Status {
        QString text;
        QString icon;
        std::thread::id thread{}; // the thread that reported it
    };

    // Installs the recording callbacks in GlobalConfig and forgets what was recorded.
    static void install();

    static std::vector<Status> statuses();
    static QStringList texts();
    static Status last();
    // The enable-timer calls, in order (false: poll paused).
    static std::vector<bool> timerCalls();
    static QStringList dialogs(); // titles of the dialogs asked, in order

    // The items offered by each item dialog, and the pictures of each message box, in order.
    static std::vector<QStringList> itemLists();
    static std::vector<QStringList> messagePictures();

    // Scripted answers.
    static void answerText(const QString& answer);
    static void answerMessageBox(bool yes);
    static void answerFile(const QString& path);
    // An empty item answers the item dialog as cancelled.
    static void answerItem(const QString& item);

private:
    static void status(QString text, QString icon);
    static void timer(bool enable);
    static QString text(const QString& title, const QString& label);
    static QString item(const QString& title, const QString& label, const QList<QString>& items, bool* ok);
    static QString file(const QString& title, const QString& filter);
    static bool message(const QString& title, const QString& text, bool okOnly, QList<QString> images);

    struct State {
        std::mutex mutex;
        std::vector<Status> statuses;
        std::vector<bool> timer;
        QStringList dialogs;
        QString textAnswer;
        bool messageAnswer = false;
        QString fileAnswer;
        QString itemAnswer;
        std::vector<QStringList> itemLists;
        std::vector<QStringList> messagePictures;
    };
    static State& state();
};

// One firmware part of a package: its key (the name under "Device Version", "Device Firmware"
// and "Checksums"), version, file name and contents. Two parts with the key "Video Processor"
// are the list's first and second image.
struct PackagePart {
    QString key;
    QString version;
    QString file;
    QByteArray data;
    // Empty: the SHA-256 of data. "-": no checksum for this part.
    QString checksum = {};
    bool writeFile = true;
};

struct TestPackage {
    QString deviceType;
    std::vector<PackagePart> parts;
    int lock = -1;      // "Force Update/Lock"; -1: the key is absent
    QStringList forced; // keys under "Force Update" set true
    bool checksums = true;

    QByteArray ini() const;
    // Writes "Updater.ini" and the parts' files into dir (made when missing); returns dir.
    QString writeTo(const QString& dir) const;
    const PackagePart* part(const QString& key, int index = 0) const;
};

// Product 4's package, newer than what the simulated device reports (8.52, 2.3, EDID 1) in every
// part: the given USB-controller image, the other parts patterns from `seed` on.
TestPackage newerBrimoltPackage(const QByteArray& usbImage, uint32_t seed);

// Puts the package, with release notes, where the firmware server under ftpRoot offers it for
// the product, in place of what was there.
void publishPackage(const QString& ftpRoot, int productId, const TestPackage& package);
// Takes the product's folder off the firmware server under ftpRoot.
void unpublishPackage(const QString& ftpRoot, int productId);

// Hexadecimal version register of the video processor: "2.5" -> 0x25.
uint8_t vidProcRegister(const QString& version);

// What a flash programming leaves at an address.
struct FlashRegion {
    uint32_t address = 0;
    QByteArray bytes;
};
// The header the flash road writes at a video-processor area: the image length, low byte first,
// and a byte that makes the five sum to zero. The image itself follows at area + 0x100.
QByteArray vidProcHeader(qsizetype imageSize);
// Checks a simulated device's whole flash: each region holds its bytes, every other byte of an
// erased sector is 0xFF, and every sector not in `erased` still holds what `before` had there.
// Returns what differs (empty when nothing does).
QString checkFlash(int simDevice, const QByteArray& before, const std::vector<int>& erased,
                   const std::vector<FlashRegion>& regions);

// The manager's list as a rescan without the boot-mode check leaves it.
void rescan();
// The host's object for the simulated device in the manager's list; null when it has none.
std::shared_ptr<QUORVEXDevice> hostObject(int simDevice);
// The same after a rescan.
std::shared_ptr<QUORVEXDevice> hostObjectAfterRescan(int simDevice);
// size bytes of the simulated device's flash from address.
QByteArray flashAt(int simDevice, uint32_t address, qsizetype size);

// Whether the package's USB-controller image, video-processor image (with its header) and EDID
// pair lie where the flash road puts them on hardware code 0x00; what is missing, or empty.
QString programmedWith(int simDevice, const TestPackage& p);

// The USB host switch's update: a "SOLVEK" package of firmware 2.6, for switches (product 28)
// that report 2.5 until their boot loader has taken that firmware.
QByteArray switchFirmware();
TestPackage solvekPackage();
// A switch whose boot loader offers drive (made anew, empty) as its drive, and which reports 2.6
// once it runs switchFirmware().
int plugSwitch(const QString& drive);
// The USB-controller version a switch reports to a host that finds it now; "not back" while it
// is not on the bus as a switch.
QString switchVersion(int simDevice);
// Whether the switches were in their boot loaders one at a time, each getting its own firmware:
// in the order the simulator saw it, each switch's boot loader started, had its drive written and
// got its start command, with nothing of another switch's boot loader in between. Returns what
// was seen when not, else an empty text.
QString checkOneSwitchAtATime(const std::vector<int>& switches);

// Waits for another thread until done() holds, handling this thread's events meanwhile, for as
// long as the test may run (testdeadline.h); false when it never did.
bool waitUntil(const std::function<bool()>& done);
// Waits (pumping events) until the device's state differs from `from`, as long as waitUntil.
bool waitForStateOtherThan(const std::atomic<FirmwareUpdateState>& state, FirmwareUpdateState from);

// Runs action once, unless cancelled first, when half the time the test may still run has gone
// by: a hang it ends still leaves the waits after it the other half to name the failure.
class Watchdog {
public:
    explicit Watchdog(std::function<void()> action);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // True when the action had not run.
    bool cancel();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// A virtual clock whose waits of `threshold` or longer hold until the test opens the gate; shorter
// ones pass at once. A test shows with it what happens while a thread sits in such a wait.
class GatedClock final : public Clock {
public:
    explicit GatedClock(std::chrono::nanoseconds threshold);
    ~GatedClock() override;
    GatedClock(const GatedClock&) = delete;
    GatedClock& operator=(const GatedClock&) = delete;

    std::chrono::steady_clock::time_point now() override;
    void sleepFor(std::chrono::nanoseconds d) override;
    void open();
    // Waits (for real, as long as the test may run) until `count` waits have reached the gate.
    bool waitUntilHeld(int count);
    int held();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::nanoseconds threshold_;
    bool open_ = false;
    int held_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds elapsed_{0};
};

// A virtual clock for tests in which threads poll: every wait is counted and advances virtual
// time at once. A wait of `pace` or longer (a polling loop's pass) also lets a millisecond of real
// time go by, so that a loop cannot keep the processor from the threads it waits for. A wait of
// a duration the test holds stays until the test releases it.
class HoldingClock final : public Clock {
public:
    explicit HoldingClock(std::chrono::nanoseconds pace = std::chrono::milliseconds(250));
    ~HoldingClock() override;
    HoldingClock(const HoldingClock&) = delete;
    HoldingClock& operator=(const HoldingClock&) = delete;

    std::chrono::steady_clock::time_point now() override;
    void sleepFor(std::chrono::nanoseconds d) override;

    // Waits of exactly d are held from now on.
    void hold(std::chrono::nanoseconds d);
    // Lets every held wait go on, and holds none any more.
    void release();
    // Waits (for real, as long as the test may run) until `count` waits have reached the hold in all.
    bool waitUntilHeld(int count);
    int held();
    // How many waits of exactly d were asked for.
    int count(std::chrono::nanoseconds d);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::nanoseconds pace_;
    std::vector<std::chrono::nanoseconds> holding_;
    int held_ = 0;
    std::map<std::chrono::nanoseconds, int> counts_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds elapsed_{0};
};

} // namespace quorvex::test
