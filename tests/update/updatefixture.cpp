/*
 * Publishes test packages, records what the update code tells and asks the user, and compares
 * simulated flash and boot-loader logs with what an update should leave behind. A TestPackage is
 * written to the server folder as Updater.ini plus its image files, and the same package later
 * serves as the expectation for the flash. The Recorder's handlers are reached through
 * GlobalConfig and share one state behind a mutex, because they may be called from other threads.
 * The two clocks replace the installed clock for as long as they live and stop chosen sleeps, so
 * that a test can act in the middle of one. Waiting helpers are bounded by the test's deadline and
 * report false when it passes.
 */
#include "updatefixture.h"

#include "device/globalconfig.h"
#include "device/quorvexproduct.h"
#include "device/simhost.h"
#include "sim/flash.h"
#include "sim/flashboot.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "sim/switchbootloader.h"
#include "update/quorvexdevicemanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <map>

namespace quorvex::test {

// The handlers are static functions without an object, so their data sits in one static that is
// created on first use. Callers lock its mutex before touching the other fields.
Recorder::State& Recorder::state()
{
    static State s;
    return s;
}

// Has to run before each test: it forgets earlier calls and prepared answers and connects the
// handlers again. Until a test prepares something, text, item and file dialogs return an empty
// string and a yes/no box answers no.
void Recorder::install()
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.statuses.clear();
        s.timer.clear();
        s.dialogs.clear();
        s.textAnswer.clear();
        s.messageAnswer = false;
        s.fileAnswer.clear();
        s.itemAnswer.clear();
        s.itemLists.clear();
        s.messagePictures.clear();
    }
    GlobalConfig& config = GlobalConfig::getInstance();
    config.statusReporter = &Recorder::status;
    config.enableTimerHandler = &Recorder::timer;
    config.textDialogHandler = &Recorder::text;
    config.itemDialogHandler = &Recorder::item;
    config.fileDialogHandler = &Recorder::file;
    config.messageBoxHandler = &Recorder::message;
    config.progressReporter = nullptr;
    config.processEventsHandler = nullptr;
}

std::vector<Recorder::Status> Recorder::statuses()
{
    std::lock_guard lock(state().mutex);
    return state().statuses;
}

// Goes through statuses(), which takes the lock and returns a copy. Locking here as well would
// deadlock, since the mutex is not recursive.
QStringList Recorder::texts()
{
    QStringList all;
    for (const Status& s : statuses())
        all << s.text;
    return all;
}

// Before the first report this gives an empty Status, so a comparison of its text fails cleanly
// instead of reading past an empty list.
Recorder::Status Recorder::last()
{
    const auto all = statuses();
    return all.empty() ? Status{} : all.back();
}

std::vector<bool> Recorder::timerCalls()
{
    std::lock_guard lock(state().mutex);
    return state().timer;
}

QStringList Recorder::dialogs()
{
    std::lock_guard lock(state().mutex);
    return state().dialogs;
}

std::vector<QStringList> Recorder::itemLists()
{
    std::lock_guard lock(state().mutex);
    return state().itemLists;
}

std::vector<QStringList> Recorder::messagePictures()
{
    std::lock_guard lock(state().mutex);
    return state().messagePictures;
}

// The answer must be set before the dialog is opened, and it serves each later item dialog until
// it is replaced or install() clears it.
void Recorder::answerItem(const QString& item)
{
    std::lock_guard lock(state().mutex);
    state().itemAnswer = item;
}

void Recorder::answerText(const QString& answer)
{
    std::lock_guard lock(state().mutex);
    state().textAnswer = answer;
}

void Recorder::answerMessageBox(bool yes)
{
    std::lock_guard lock(state().mutex);
    state().messageAnswer = yes;
}

void Recorder::answerFile(const QString& path)
{
    std::lock_guard lock(state().mutex);
    state().fileAnswer = path;
}

void Recorder::status(QString text, QString icon)
{
    std::lock_guard lock(state().mutex);
    // The thread id is kept with the text, so that a test can tell which thread made the report.
    state().statuses.push_back({text, icon, std::this_thread::get_id()});
}

void Recorder::timer(bool enable)
{
    std::lock_guard lock(state().mutex);
    state().timer.push_back(enable);
}

QString Recorder::text(const QString& title, const QString&)
{
    std::lock_guard lock(state().mutex);
    state().dialogs << title;
    return state().textAnswer;
}

QString Recorder::item(const QString& title, const QString&, const QList<QString>& items, bool* ok)
{
    std::lock_guard lock(state().mutex);
    state().dialogs << title;
    state().itemLists.push_back(items);
    // An empty answer stands for a cancelled dialog. The caller may pass no ok pointer.
    if (ok)
        *ok = !state().itemAnswer.isEmpty();
    return state().itemAnswer;
}

QString Recorder::file(const QString& title, const QString&)
{
    std::lock_guard lock(state().mutex);
    state().dialogs << title;
    return state().fileAnswer;
}

bool Recorder::message(const QString& title, const QString&, bool okOnly, QList<QString> images)
{
    std::lock_guard lock(state().mutex);
    state().dialogs << title;
    state().messagePictures.push_back(images);
    // A box with only an OK button returns true whatever answer was prepared; the answer counts
    // for yes/no boxes.
    return okOnly || state().messageAnswer;
}

void publishPackage(const QString& ftpRoot, int productId, const TestPackage& package)
{
    const QString folder = ftpRoot + QLatin1Char('/') + getDeviceDownloadFolderName(productId);
    // Removing the folder first keeps files of an earlier package from being served beside the new
    // ones. Changes a test makes to the published files must therefore follow this call.
    QDir(folder).removeRecursively();
    package.writeTo(folder);
    writeFile(folder + QStringLiteral("/ReleaseNotes.txt"), "Better in every way.\n");
}

void unpublishPackage(const QString& ftpRoot, int productId)
{
    QDir(ftpRoot + QLatin1Char('/') + getDeviceDownloadFolderName(productId)).removeRecursively();
}

// Packs major and minor into one byte, a nibble each: "2.5" becomes 0x25. A missing minor counts
// as 0, so "2" gives 0x20, and a minor above 15 loses its upper bits.
uint8_t vidProcRegister(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    return uint8_t((parts.value(0).toInt() << 4) | (parts.value(1).toInt() & 0x0F));
}

// Finds the index-th part among those with the given key, counting from 0, or returns null. The
// pointer refers into parts and is valid only while that list is unchanged.
const PackagePart* TestPackage::part(const QString& key, int index) const
{
    for (const PackagePart& p : parts) {
        // The countdown happens only for a matching key, because && stops before it otherwise.
        // With the parts vp.bin and vp2.bin under one key, index 1 skips the first and returns the
        // second.
        if (p.key == key && index-- == 0)
            return &p;
    }
    return nullptr;
}

// The caller supplies the USB-controller image; the other parts use seed, seed + 1 and seed + 2,
// so their contents differ from each other. It has the four keys that programmedWith() looks up.
TestPackage newerBrimoltPackage(const QByteArray& usbImage, uint32_t seed)
{
    TestPackage p;
    p.deviceType = QStringLiteral("BRIMOLT");
    p.parts = {
        {QStringLiteral("USB Controller"), QStringLiteral("8.60"), QStringLiteral("usb.img"), usbImage},
        {QStringLiteral("Video Processor"), QStringLiteral("2.5"), QStringLiteral("vp.bin"), pattern(0x2400, seed)},
        {QStringLiteral("EDID"), QStringLiteral("3"), QStringLiteral("edid.bin"), pattern(256, seed + 1)},
        {QStringLiteral("EDIDHD"), QStringLiteral("3"), QStringLiteral("edidhd.bin"), pattern(256, seed + 2)},
    };
    return p;
}

QByteArray TestPackage::ini() const
{
    // Parts under one key (the video processor's two images) share a line as a list.
    std::vector<QString> keys;
    // The map groups the parts but sorts its keys, so the separate list above preserves the order
    // in which the keys first appear.
    std::map<QString, std::vector<const PackagePart*>> byKey;
    for (const PackagePart& p : parts) {
        if (!byKey.count(p.key))
            keys.push_back(p.key);
        byKey[p.key].push_back(&p);
    }
    // Writes one "key=a,b" line. As the sections for versions, files and checksums all use it, the
    // n-th entry of each list belongs to the same part: two video-processor images give "Video
    // Processor=vp.bin,vp2.bin" and two checksums in that order.
    const auto line = [&](const QString& key, auto field) {
        QStringList values;
        for (const PackagePart* p : byKey[key])
            values << field(*p);
        return key + QLatin1Char('=') + values.join(QLatin1Char(',')) + QLatin1Char('\n');
    };
    QString text = QStringLiteral("[File Version]\nversion=1.0\n[Hardware]\nDevice Type=%1\n").arg(deviceType);
    text += QStringLiteral("[Device Version]\n");
    for (const QString& key : keys)
        text += line(key, [](const PackagePart& p) { return p.version; });
    text += QStringLiteral("[Device Firmware]\n");
    for (const QString& key : keys)
        text += line(key, [](const PackagePart& p) { return p.file; });
    text += QStringLiteral("[Force Update]\n");
    for (const QString& key : forced)
        text += key + QStringLiteral("=true\n");
    // Written before the next section header, so the lock belongs to [Force Update].
    if (lock >= 0)
        text += QStringLiteral("Lock=%1\n").arg(lock);
    if (checksums) {
        text += QStringLiteral("[Checksums]\ntype=SHA256\n");
        for (const QString& key : keys)
            text += line(key, [](const PackagePart& p) {
                // A checksum of "-" writes an empty value, an empty one writes the real SHA-256 of
                // the data, and any other text is written as it stands, which lets a test publish
                // a wrong checksum.
                return p.checksum == QLatin1String("-") ? QString() : p.checksum.isEmpty() ? sha256Hex(p.data) : p.checksum;
            });
    }
    return text.toUtf8();
}

QString TestPackage::writeTo(const QString& dir) const
{
    QDir().mkpath(dir);
    writeFile(dir + QStringLiteral("/Updater.ini"), ini());
    for (const PackagePart& p : parts) {
        // Updater.ini still lists a part that is skipped here, which gives a package whose
        // announced file is absent from the server.
        if (p.writeFile && !p.file.isEmpty())
            writeFile(dir + QLatin1Char('/') + p.file, p.data);
    }
    return dir;
}

// The first four bytes hold the image size, lowest byte first, and the fifth brings the sum of all
// five to 0 modulo 256. For 0x4400 the bytes are 00 44 00 00 and the last is 0xBC, because 0x44 +
// 0xBC = 0x100.
QByteArray vidProcHeader(qsizetype imageSize)
{
    QByteArray header(5, '\0');
    uint8_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        header[i] = char(uint32_t(imageSize) >> (8 * i));
        sum = uint8_t(sum + uint8_t(header[i]));
    }
    header[4] = char(uint8_t(-sum));
    return header;
}

// Returns an empty string when the flash matches and otherwise a text for the failure message. It
// compares the whole flash, so a stray write or an extra erased sector shows up as well as a
// missing image.
QString checkFlash(int simDevice, const QByteArray& before, const std::vector<int>& erased,
                   const std::vector<FlashRegion>& regions)
{
    constexpr uint32_t kSector = 0x10000;
    const QByteArray now = bytesOf(sim::flashContents(simDevice, 0, sim::flashSize(simDevice)));
    if (now.size() != before.size())
        return QStringLiteral("flash of %1 bytes, expected %2").arg(now.size()).arg(before.size());
    // The expectation is built in the order of a real update: old contents, then erased sectors as
    // 0xFF, then the images. Filling the sectors last would wipe the images out of the
    // expectation.
    QByteArray expected = before;
    for (int sector : erased)
        expected.replace(qsizetype(sector) * kSector, kSector, QByteArray(kSector, char(0xFF)));
    for (const FlashRegion& region : regions)
        expected.replace(region.address, region.bytes.size(), region.bytes);
    // replace() lengthens the array when a region runs over its end, so a changed size reveals an
    // address that does not fit this flash.
    if (expected.size() != now.size())
        return QStringLiteral("a region reaches past the flash");
    if (now == expected)
        return {};
    for (qsizetype i = 0; i < now.size(); ++i) {
        if (now[i] != expected[i])
            return QStringLiteral("flash differs first at 0x%1: 0x%2, expected 0x%3")
                .arg(i, 6, 16, QLatin1Char('0'))
                .arg(uint8_t(now[i]), 2, 16, QLatin1Char('0'))
                .arg(uint8_t(expected[i]), 2, 16, QLatin1Char('0'));
    }
    return {};
}

void rescan()
{
    std::vector<std::shared_ptr<QUORVEXDevice>> added;
    QUORVEXDeviceManager::getInstance()->updateDeviceList(added, true);
}

// Matches by path among the devices the manager currently lists. After a plug, unplug or restart
// the list is only up to date once rescan() has run; a device that is not listed gives null.
std::shared_ptr<QUORVEXDevice> hostObject(int simDevice)
{
    for (const auto& device : QUORVEXDeviceManager::getInstance()->getDevices())
        if (device->path == QString::fromStdString(sim::path(simDevice)))
            return device;
    return nullptr;
}

std::shared_ptr<QUORVEXDevice> hostObjectAfterRescan(int simDevice)
{
    rescan();
    return hostObject(simDevice);
}

QByteArray flashAt(int simDevice, uint32_t address, qsizetype size)
{
    return bytesOf(sim::flashContents(simDevice, address, uint32_t(size)));
}

// Names the first image that is not in place, or returns an empty string. The package must contain
// all four keys, since the results of part() are used without a null test. The EDID address
// 0x0FEF00 is the one product 24 uses in the end-to-end test, not that of the 4 MiB layout. Erased
// sectors are not examined; checkFlash() does that.
QString programmedWith(int simDevice, const TestPackage& p)
{
    const QByteArray usb = p.part(QStringLiteral("USB Controller"))->data;
    const QByteArray vp = p.part(QStringLiteral("Video Processor"))->data;
    const QByteArray edid = p.part(QStringLiteral("EDID"))->data + p.part(QStringLiteral("EDIDHD"))->data;
    if (flashAt(simDevice, 0, usb.size()) != usb)
        return QStringLiteral("USB-controller image missing");
    if (flashAt(simDevice, 0x30000, 5) != vidProcHeader(vp.size()) || flashAt(simDevice, 0x30100, vp.size()) != vp)
        return QStringLiteral("video-processor image missing");
    if (flashAt(simDevice, 0x0FEF00, edid.size()) != edid)
        return QStringLiteral("EDID pair missing");
    return {};
}

// One source for the image, because the package and the boot image given to the simulator in
// plugSwitch() have to be byte for byte the same.
QByteArray switchFirmware() { return pattern(0x7000, 46); }

TestPackage solvekPackage()
{
    TestPackage p;
    p.deviceType = QStringLiteral("SOLVEK");
    p.parts = {{QStringLiteral("USB Controller"), QStringLiteral("2.6"), QStringLiteral("solvek-2.6.bin"), switchFirmware()}};
    return p;
}

int plugSwitch(const QString& drive)
{
    const int id = sim::profiles::plugProduct(28);
    // Whatever the folder holds is deleted, so the caller must pass one that belongs to the test
    // alone.
    QDir(drive).removeRecursively();
    QDir().mkpath(drive);
    sim::setSwitchBootLoaderFolder(id, drive.toStdString());
    const QByteArray firmware = switchFirmware();
    // Registers 0x00 and 0x01 get 2 and 6, matching the version "2.6" in solvekPackage().
    sim::setBootImages(id, {{0, std::vector<uint8_t>(firmware.begin(), firmware.end()), {{0x00, 2}, {0x01, 6}}}});
    return id;
}

QString switchVersion(int simDevice)
{
    const std::shared_ptr<QUORVEXDevice> back = connectHost(simDevice);
    if (!back)
        return QStringLiteral("not back");
    back->updateInformations();
    return back->getUsbCtrlVersion();
}

// Merges the boot-loader logs of several switches into one sequence and requires it to consist of
// complete windows: started, drive written, start command, all from one switch. Returns an empty
// string on success, otherwise the observed order as text.
QString checkOneSwitchAtATime(const std::vector<int>& switches)
{
    using Kind = sim::SwitchBootLoaderEvent::Kind;
    struct Seen {
        uint64_t sequence;
        size_t switchIndex;
        Kind kind;
    };
    std::vector<Seen> seen;
    for (size_t i = 0; i < switches.size(); ++i) {
        for (const sim::SwitchBootLoaderEvent& event : sim::switchBootLoaderLog(switches[i]))
            seen.push_back({event.sequence, i, event.kind});
    }
    // The sequence numbers are compared across switches. If switch 1 has events 1, 2, 4 and switch
    // 2 has 3, 5, 6, the third event in order belongs to the other switch and the check fails.
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.sequence < b.sequence; });

    QStringList told;
    for (const Seen& s : seen) {
        const char* what = s.kind == Kind::Started ? "boot loader" : s.kind == Kind::DriveWritten ? "drive written" : "start";
        told << QStringLiteral("switch %1 %2").arg(s.switchIndex + 1).arg(QLatin1String(what));
    }
    const QString failure = QStringLiteral("boot-loader windows: ") + told.join(QStringLiteral(", "));
    const Kind window[] = {Kind::Started, Kind::DriveWritten, Kind::StartCommand};
    std::vector<int> windows(switches.size(), 0);
    for (size_t at = 0; at < seen.size(); at += 3) {
        if (at + 3 > seen.size())
            return failure;
        for (size_t k = 0; k < 3; ++k) {
            if (seen[at + k].switchIndex != seen[at].switchIndex || seen[at + k].kind != window[k])
                return failure;
        }
        ++windows[seen[at].switchIndex];
    }
    // Each switch must have exactly one window: one that was left out counts 0 and one updated
    // twice counts 2, and either fails here.
    if (std::count(windows.begin(), windows.end(), 1) != std::ptrdiff_t(switches.size()))
        return failure;
    return {};
}

// The condition is tested before the deadline, so one that already holds succeeds even when time
// is up. Events are processed between tests because work queued to this thread could not run
// otherwise.
bool waitUntil(const std::function<bool()>& done)
{
    while (!done()) {
        if (std::chrono::steady_clock::now() >= testDeadline())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

bool waitForStateOtherThan(const std::atomic<FirmwareUpdateState>& state, FirmwareUpdateState from)
{
    return waitUntil([&] { return state.load() != from; });
}

// The delay is half of the time left when the object is built. The thread may start before the
// constructor ends, so the members it uses must be declared ahead of thread_.
Watchdog::Watchdog(std::function<void()> action)
    : thread_([this, after = untilTestDeadline() / 2, action = std::move(action)] {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, after, [this] { return cancelled_; }))
            return;
        // Marked under the lock and before the action runs, so cancel() cannot claim success once
        // the action is due. The lock is released first so that a long action does not block
        // cancel().
        fired_ = true;
        lock.unlock();
        action();
    })
{
}

// If the action is already running, join() waits for it to finish.
Watchdog::~Watchdog()
{
    cancel();
    thread_.join();
}

// True guarantees that the action will not run: the thread tests cancelled_ under the same mutex,
// even when its time ran out at that moment.
bool Watchdog::cancel()
{
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
    return !fired_;
}

GatedClock::GatedClock(std::chrono::nanoseconds threshold)
    : threshold_(threshold)
{
    installClock(this);
}

GatedClock::~GatedClock()
{
    // Opened before the clock is removed, so that a thread still held can leave sleepFor() even if
    // the test ended early.
    open();
    installClock(nullptr);
}

std::chrono::steady_clock::time_point GatedClock::now()
{
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
}

// Time on this clock moves only here, and a held sleep adds its duration only after the gate
// opens. held_ is not lowered again and also counts long sleeps that pass an open gate, so it is a
// total, not the number of threads waiting now.
void GatedClock::sleepFor(std::chrono::nanoseconds d)
{
    std::unique_lock lock(mutex_);
    if (d >= threshold_) {
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    if (d.count() > 0)
        elapsed_ += d;
}

void GatedClock::open()
{
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

bool GatedClock::waitUntilHeld(int count)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, testDeadline(), [&] { return held_ >= count; });
}

int GatedClock::held()
{
    std::lock_guard lock(mutex_);
    return held_;
}

HoldingClock::HoldingClock(std::chrono::nanoseconds pace)
    : pace_(pace)
{
    installClock(this);
}

HoldingClock::~HoldingClock()
{
    release();
    installClock(nullptr);
}

std::chrono::steady_clock::time_point HoldingClock::now()
{
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
}

// Holds only sleeps whose duration equals a listed one exactly, unlike GatedClock with its
// threshold. The sleep is counted before it is held, so count() already includes a thread that is
// still waiting.
void HoldingClock::sleepFor(std::chrono::nanoseconds d)
{
    {
        std::unique_lock lock(mutex_);
        ++counts_[d];
        if (std::find(holding_.begin(), holding_.end(), d) != holding_.end()) {
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return std::find(holding_.begin(), holding_.end(), d) == holding_.end(); });
        }
        if (d.count() > 0)
            elapsed_ += d;
    }
    // A short real pause, taken without the lock, keeps a loop that sleeps on this clock from
    // spinning at full speed and gives other threads time to run.
    if (d >= pace_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HoldingClock::hold(std::chrono::nanoseconds d)
{
    std::lock_guard lock(mutex_);
    holding_.push_back(d);
}

// Lets all held sleeps go and forgets the listed durations, but hold() can be used again
// afterwards. The total in held_ stays.
void HoldingClock::release()
{
    std::lock_guard lock(mutex_);
    holding_.clear();
    changed_.notify_all();
}

bool HoldingClock::waitUntilHeld(int count)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, testDeadline(), [&] { return held_ >= count; });
}

int HoldingClock::held()
{
    std::lock_guard lock(mutex_);
    return held_;
}

int HoldingClock::count(std::chrono::nanoseconds d)
{
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(d);
    return it == counts_.end() ? 0 : it->second;
}

} // namespace quorvex::test
