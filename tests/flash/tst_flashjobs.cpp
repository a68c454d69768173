// Flash jobs and the hardware code: every job reads the code once and places all its parts by that
// one answer; a job that needs the code and cannot read it touches nothing. Requests that reach
// beyond the flash are refused before anything is sent (the device takes sectors in one byte and
// addresses in three, so they would land at the flash's start).
#include "device/flashlayout.h"
#include "flashhelpers.h"
#include "virtualclock.h"

#include <QTest>

#include <algorithm>
#include <map>

using namespace quorvex;
using namespace quorvex::test;

namespace {

constexpr uint32_t kSector = 0x10000;

// Where the parts of one product and hardware code live.
struct Layout {
    int product;
    int code;
    uint32_t flashSize; // where the layout ends
    uint32_t dumpSize;  // what a whole-flash read-back reads
    int mainSector, mainCount;
    int mjpegSector, mjpegCount; // -1: no MJPEG area
    int edidSector;
    uint32_t edidAddress;
};

const Layout kLayouts[] = {
    {4, 0x20, 0x400000, 0x400000, 3, 29, 32, 29, 63, 0x3FEF00},
    {24, 0x10, 0x200000, 0x200000, 3, 10, 16, 10, 15, 0x0FEF00},
    {26, 0x00, 0x200000, 0x200000, 3, 24, -1, 0, 30, 0x1E0000},
    // The smaller layout whose MJPEG area lies beyond what a dump reads.
    {6, 0x00, 0x200000, 0x100000, 3, 10, 16, 10, 15, 0x0FEF00},
};

const QByteArray kUsb = usbCtrlImage(300, 41);
const QByteArray kMain = pattern(700, 42);
const QByteArray kMjpeg = pattern(500, 43);
const QByteArray kEdid = pattern(256, 44);
// What the device held before: its old main image and other bytes everywhere else.
const QByteArray kOldMain = pattern(0x3000, 45);

QByteArray header(uint32_t length)
{
    QByteArray h;
    uint8_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        h += char(length >> (8 * i));
        sum = uint8_t(sum + uint8_t(length >> (8 * i)));
    }
    return h + char(uint8_t(-sum));
}

// The flash as a model: what a good run leaves behind.
struct Model {
    QByteArray bytes;
    void erase(int first, int count) { bytes.replace(qsizetype(first) * kSector, qsizetype(count) * kSector, QByteArray(qsizetype(count) * kSector, '\xFF')); }
    void put(uint32_t address, const QByteArray& data) { bytes.replace(address, data.size(), data); }
    void image(int sector, const QByteArray& data)
    {
        put(uint32_t(sector) * kSector, header(uint32_t(data.size())));
        put(uint32_t(sector) * kSector + 0x100, data);
    }
};

const QByteArray& initialFlash(const Layout& l)
{
    static std::map<int, QByteArray> made;
    QByteArray& bytes = made[l.product << 8 | l.code];
    if (bytes.isEmpty()) {
        Model m{pattern(l.flashSize, 46)};
        m.put(uint32_t(l.mainSector) * kSector, header(uint32_t(kOldMain.size())) + QByteArray(0xFB, '\xFF') + kOldMain);
        bytes = m.bytes;
    }
    return bytes;
}

struct Job {
    QString name;
    bool needsMjpeg;
    bool placedByAddress; // a raw range: it needs the code only beyond the smaller layouts' end
    std::function<int(QUORVEXDevice&, const Layout&)> run;
    std::function<void(Model&, const Layout&)> effect; // of a good run
};

const std::vector<Job>& jobs()
{
    static const std::vector<Job> all = {
        {"every part", false, false,
         [](QUORVEXDevice& d, const Layout& l) { return d.program(kUsb, kMain, l.mjpegSector < 0 ? QByteArray() : kMjpeg, kEdid); },
         [](Model& m, const Layout& l) {
             m.erase(0, 3);
             m.put(0, kUsb);
             m.erase(l.mainSector, l.mainCount);
             m.image(l.mainSector, kMain);
             if (l.mjpegSector >= 0) {
                 m.erase(l.mjpegSector, l.mjpegCount);
                 m.image(l.mjpegSector, kMjpeg);
             }
             m.erase(l.edidSector, 1);
             m.put(l.edidAddress, kEdid);
         }},
        {"main and MJPEG", true, false, [](QUORVEXDevice& d, const Layout&) { return d.program({}, kMain, kMjpeg, {}); },
         [](Model& m, const Layout& l) {
             m.erase(l.mainSector, l.mainCount);
             m.image(l.mainSector, kMain);
             m.erase(l.mjpegSector, l.mjpegCount);
             m.image(l.mjpegSector, kMjpeg);
         }},
        {"MJPEG and EDID", true, false, [](QUORVEXDevice& d, const Layout&) { return d.program({}, {}, kMjpeg, kEdid); },
         [](Model& m, const Layout& l) {
             m.erase(l.mjpegSector, l.mjpegCount);
             m.image(l.mjpegSector, kMjpeg);
             m.erase(l.edidSector, 1);
             m.put(l.edidAddress, kEdid);
         }},
        {"EDID only", false, false, [](QUORVEXDevice& d, const Layout&) { return d.program({}, {}, {}, kEdid); },
         [](Model& m, const Layout& l) {
             m.erase(l.edidSector, 1);
             m.put(l.edidAddress, kEdid);
         }},
        {"main area", false, false, [](QUORVEXDevice& d, const Layout&) { return d.programVidProc(kMain, false, false); },
         [](Model& m, const Layout& l) {
             m.erase(l.mainSector, l.mainCount);
             m.image(l.mainSector, kMain);
         }},
        {"MJPEG area", true, false, [](QUORVEXDevice& d, const Layout&) { return d.programVidProc(kMjpeg, false, true); },
         [](Model& m, const Layout& l) {
             m.erase(l.mjpegSector, l.mjpegCount);
             m.image(l.mjpegSector, kMjpeg);
         }},
        {"MJPEG erase", true, false, [](QUORVEXDevice& d, const Layout&) { return d.programVidProc(QByteArray(), true, true); },
         [](Model& m, const Layout& l) { m.erase(l.mjpegSector, l.mjpegCount); }},
        {"EDID area", false, false, [](QUORVEXDevice& d, const Layout&) { return d.programEdid(kEdid, false); },
         [](Model& m, const Layout& l) {
             m.erase(l.edidSector, 1);
             m.put(l.edidAddress, kEdid);
         }},
        {"EDID erase", false, false, [](QUORVEXDevice& d, const Layout&) { return d.programEdid(QByteArray(), true); },
         [](Model& m, const Layout& l) { m.erase(l.edidSector, 1); }},
        {"erase of the last sector", false, true,
         [](QUORVEXDevice& d, const Layout& l) { return d.eraseEeprom(int(l.flashSize / kSector) - 1, 1); },
         [](Model& m, const Layout& l) { m.erase(int(l.flashSize / kSector) - 1, 1); }},
        {"write of the last 56 bytes", false, true,
         [](QUORVEXDevice& d, const Layout& l) { return d.writeEeprom(int(l.flashSize - 56), pattern(56, 47), false); },
         [](Model& m, const Layout& l) {
             // Onto bytes that were not erased: a NOR cell only loses bits.
             QByteArray cells = m.bytes.mid(l.flashSize - 56);
             const QByteArray data = pattern(56, 47);
             for (int i = 0; i < 56; ++i)
                 cells[i] = char(cells[i] & data[i]);
             m.put(l.flashSize - 56, cells);
         }},
    };
    return all;
}

// Where two flash contents first differ, or -1.
qsizetype firstDifference(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const auto [at, unused] = std::mismatch(a.constData(), a.constData() + n, b.constData());
    Q_UNUSED(unused);
    if (at != a.constData() + n)
        return at - a.constData();
    return a.size() == b.size() ? -1 : n;
}

#define COMPARE_FLASH(actual, expected)                                                                              \
    do {                                                                                                             \
        const qsizetype at = firstDifference(actual, expected);                                                     \
        QVERIFY2(at < 0, qPrintable(QStringLiteral("the flash differs from offset 0x%1 (sizes 0x%2, 0x%3)")         \
                                        .arg(at, 0, 16)                                                              \
                                        .arg((actual).size(), 0, 16)                                                 \
                                        .arg((expected).size(), 0, 16)));                                            \
    } while (false)

QByteArray h(const char* hexText) { return fromHex(hexText); }

long codeReads(int id)
{
    long n = 0;
    for (const QByteArray& m : received(id, 0x09))
        n += m.startsWith(h("09 01 02")) ? 1 : 0;
    return n;
}

Plugged plugWithFlash(const Layout& l)
{
    const Plugged p = plugDevice(l.product, l.code);
    const QByteArray flash = initialFlash(l);
    sim::setFlashContents(p.id, 0, std::vector<uint8_t>(flash.begin(), flash.end()));
    sim::setRegister(p.id, 0x04, 0x05);
    sim::clearFlashStats(p.id);
    sim::clearCommandLog(p.id);
    return p;
}

} // namespace

class TestFlashJobs : public QObject {
    Q_OBJECT
private slots:
    void init() { Told::install(); }
    void cleanup() { sim::clear(); }

    void codeReadFails_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("job");
        QTest::addColumn<int>("failingRead"); // the first of the hardware-code reads that fail
        for (int l = 0; l < int(std::size(kLayouts)); ++l) {
            for (int j = 0; j < int(jobs().size()); ++j) {
                if (jobs()[size_t(j)].needsMjpeg && kLayouts[l].mjpegSector < 0)
                    continue;
                const bool noCode = jobs()[size_t(j)].placedByAddress && kLayouts[l].flashSize <= FlashLayout::kSmallestLayoutEnd;
                for (int k = 1; k <= (noCode ? 1 : 3); ++k) {
                    const QString name = QStringLiteral("product %1 code 0x%2, %3, read %4 on fails")
                                             .arg(kLayouts[l].product)
                                             .arg(kLayouts[l].code, 2, 16, QLatin1Char('0'))
                                             .arg(jobs()[size_t(j)].name)
                                             .arg(k);
                    QTest::newRow(qPrintable(name)) << l << j << k;
                }
            }
        }
    }

    // The first read failing refuses the job before anything else reaches the device: the flash
    // (the old main image included) stays byte for byte, register 4 is left alone and the job
    // reports its failure. Reads failing from the second on change nothing: there is no second
    // read, and every part lands where the one answer puts it.
    void codeReadFails()
    {
        QFETCH(int, layout);
        QFETCH(int, job);
        QFETCH(int, failingRead);
        const Layout& l = kLayouts[layout];
        const Job& j = jobs()[size_t(job)];

        VirtualClock clock;
        const auto [id, device] = plugWithFlash(l);
        sim::failRegisterRead(id, 0x02, sim::kForever, failingRead - 1);
        const int result = j.run(*device, l);

        const QByteArray flash = flashBytes(id, 0, l.flashSize);
        if (j.placedByAddress && l.flashSize <= FlashLayout::kSmallestLayoutEnd) {
            // Inside every layout: no code is asked for, so none can fail.
            QCOMPARE(codeReads(id), 0L);
            QCOMPARE(result, 0);
            Model expected{initialFlash(l)};
            j.effect(expected, l);
            COMPARE_FLASH(flash, expected.bytes);
            return;
        }
        QCOMPARE(codeReads(id), 1L);
        if (failingRead == 1) {
            QCOMPARE(result, -1);
            const QString mismatch = checkReceived(id, {h("09 01 02")});
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            QCOMPARE(sim::flashStats(id).erasedSectors, std::vector<int>{});
            COMPARE_FLASH(flash, initialFlash(l));
            QCOMPARE(flashBytes(id, uint32_t(l.mainSector) * kSector + 0x100, uint32_t(kOldMain.size())), kOldMain);
            QCOMPARE(sim::registerValue(id, 0x04), uint8_t(0x05));
            QCOMPARE(Told::last().icon, QLatin1String(kStatusIconError));
            QVERIFY(Told::last().text.contains(QLatin1String("hardware code")));
        } else {
            QCOMPARE(result, 0);
            Model expected{initialFlash(l)};
            j.effect(expected, l);
            COMPARE_FLASH(flash, expected.bytes);
            QCOMPARE(sim::registerValue(id, 0x04), uint8_t(0x05));
            QVERIFY(Told::last().icon != QLatin1String(kStatusIconError));
        }
    }

    void readsOnOneCode_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("failingRead");
        QTest::addColumn<int>("start"); // of a good read
        QTest::addColumn<int>("size");
        for (int l = 0; l < int(std::size(kLayouts)); ++l) {
            const Layout& lay = kLayouts[l];
            const QString product = QStringLiteral("product %1 code 0x%2").arg(lay.product).arg(lay.code, 2, 16, QLatin1Char('0'));
            for (int k : {1, 2}) {
                const QString fails = QStringLiteral(", read %1 on fails").arg(k);
                QTest::newRow(qPrintable(product + ", flash" + fails)) << l << "flash" << k << 0 << int(lay.dumpSize);
                QTest::newRow(qPrintable(product + ", main" + fails))
                    << l << "main" << k << int(lay.mainSector * kSector + 0x100) << (lay.code == 0x20 ? 0x1CFF00 : 0xAFF00);
                QTest::newRow(qPrintable(product + ", EDID" + fails)) << l << "edid" << k << int(lay.edidAddress) << 256;
            }
        }
    }

    // A read-back sized or placed by a failed read would pass a part of the flash for the
    // whole: it fails instead, with the buffer as it was and nothing read. A later failing read
    // changes nothing; the read-back is cut after three chunks, which is enough to show its size
    // and where it reads.
    void readsOnOneCode()
    {
        QFETCH(int, layout);
        QFETCH(QString, operation);
        QFETCH(int, failingRead);
        QFETCH(int, start);
        QFETCH(int, size);
        const Layout& l = kLayouts[layout];

        VirtualClock clock;
        const auto [id, device] = plugWithFlash(l);
        sim::failRegisterRead(id, 0x02, sim::kForever, failingRead - 1);
        sim::forceStatus(id, 9, 1, 1 + 3);
        QByteArray buffer("as it was");
        bool ok = false;
        if (operation == "flash")
            ok = device->readFlash(buffer);
        else if (operation == "main")
            ok = device->readVidProc(buffer, true, false);
        else
            ok = device->readEdid(buffer, true);

        QCOMPARE(codeReads(id), 1L);
        QVERIFY(!ok);
        if (failingRead == 1) {
            QCOMPARE(buffer, QByteArray("as it was"));
            QCOMPARE(countCommands(id, 0x03), 0L);
        } else {
            QCOMPARE(buffer.size(), size);
            QCOMPARE(buffer.left(3 * 59), initialFlash(l).mid(start, 3 * 59));
            const auto reads = received(id, 0x03);
            QCOMPARE(reads.size(), size_t(4));
            QCOMPARE(hex(reads[0].mid(3, 3)), hex(QByteArray::fromHex(QByteArray::number(start, 16).rightJustified(6, '0'))));
        }
    }

    // The per-device update reads the code to choose its images; it hands that answer down so
    // that placing them follows the same one.
    void programOnTheCallersCode()
    {
        VirtualClock clock;
        const Layout& l = kLayouts[0];
        {
            const auto [id, device] = plugWithFlash(l);
            QCOMPARE(device->program(0x20, kUsb, kMain, kMjpeg, kEdid), 0);
            QCOMPARE(codeReads(id), 0L);
            Model expected{initialFlash(l)};
            jobs()[0].effect(expected, l);
            COMPARE_FLASH(flashBytes(id, 0, l.flashSize), expected.bytes);
        }
        {
            const auto [id, device] = plugWithFlash(l);
            QCOMPARE(device->program(-1, QByteArray(), kMain, QByteArray(), QByteArray()), -1);
            QCOMPARE(sim::commandLog(id).size(), size_t(0));
            COMPARE_FLASH(flashBytes(id, 0, l.flashSize), initialFlash(l));
        }
        {
            // The USB controller's area is the same on every layout: no code is needed.
            const auto [id, device] = plugWithFlash(l);
            QCOMPARE(device->program(-1, kUsb, QByteArray(), QByteArray(), QByteArray()), 0);
            QCOMPARE(codeReads(id), 0L);
            QCOMPARE(flashBytes(id, 0, uint32_t(kUsb.size())), kUsb);
        }
    }

    void bounds_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("address"); // sector for erases
        QTest::addColumn<int>("count");   // sectors or bytes
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArrayList>("sentWhenRefused");

        const QByteArrayList none;
        const QByteArrayList code{h("09 01 02")};
        QTest::newRow("erase of sector 256") << 4 << 0x20 << "erase" << 256 << 1 << false << false << code;
        QTest::newRow("erase of sector 64 on 4 MiB") << 4 << 0x20 << "erase" << 64 << 1 << false << false << code;
        QTest::newRow("erase of sector 63 on 4 MiB") << 4 << 0x20 << "erase" << 63 << 1 << false << true << none;
        QTest::newRow("erase running past 4 MiB") << 4 << 0x20 << "erase" << 62 << 3 << false << false << code;
        QTest::newRow("erase of sector 32 on 2 MiB") << 24 << 0x10 << "erase" << 32 << 1 << false << false << code;
        // The smaller layouts end at 2 MiB, also where a dump reads only the first.
        QTest::newRow("erase of sector 32 on a smaller layout") << 4 << 0x08 << "erase" << 32 << 1 << false << false << code;
        QTest::newRow("erase of sector 31 on a smaller layout") << 4 << 0x08 << "erase" << 31 << 1 << false << true << none;
        QTest::newRow("erase of sector 16 on a smaller layout") << 4 << 0x00 << "erase" << 16 << 1 << false << true << none;
        QTest::newRow("erase of sector -1") << 4 << 0x20 << "erase" << -1 << 1 << false << false << none;
        QTest::newRow("write at 0x1000000") << 4 << 0x20 << "write" << 0x1000000 << 56 << false << false << code;
        QTest::newRow("write of the last byte of 4 MiB") << 4 << 0x20 << "write" << 0x3FFFFF << 1 << false << true << none;
        QTest::newRow("write of one byte past 4 MiB") << 4 << 0x20 << "write" << 0x3FFFF0 << 17 << false << false << code;
        QTest::newRow("write across 1 MiB") << 4 << 0x00 << "write" << 0x0FFFF8 << 16 << false << true << none;
        QTest::newRow("write past 2 MiB") << 4 << 0x08 << "write" << 0x1FFFF8 << 16 << false << false << code;
        QTest::newRow("image at 0x100000 on a smaller layout") << 6 << 0x00 << "write" << 0x100000 << 0x200 << true << true << none;
        QTest::newRow("write at a negative address") << 4 << 0x20 << "write" << -56 << 56 << false << false << none;
        QTest::newRow("image whose data runs past 4 MiB") << 4 << 0x20 << "write" << 0x3FFF00 << 1 << true << false << code;
        QTest::newRow("image that ends at 4 MiB") << 4 << 0x20 << "write" << 0x3FFE00 << 0x100 << true << true << none;
        QTest::newRow("read at 0x1000000") << 4 << 0x20 << "read" << 0x1000000 << 59 << false << false << code;
        QTest::newRow("read of one byte past 2 MiB") << 24 << 0x10 << "read" << 0x1FFFC5 << 60 << false << false << code;
        QTest::newRow("read of the last 59 bytes of 2 MiB") << 24 << 0x10 << "read" << 0x1FFFC5 << 59 << false << true << none;
    }

    // Accepted requests at the layout's end do their work there; refused ones send nothing but,
    // where the range reaches past the end of the smaller layouts, the one read of the hardware
    // code.
    void bounds()
    {
        QFETCH(int, product);
        QFETCH(int, code);
        QFETCH(QString, operation);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(bool, header);
        QFETCH(bool, accepted);
        QFETCH(QByteArrayList, sentWhenRefused);

        VirtualClock clock;
        const auto [id, device] = plugDevice(product, code);
        const uint32_t size = sim::flashSize(id);
        const QByteArray before = pattern(size, 48);
        sim::setFlashContents(id, 0, std::vector<uint8_t>(before.begin(), before.end()));
        sim::clearCommandLog(id);

        const QByteArray data = QByteArray(count, '\0');
        bool ok = false;
        if (operation == "erase")
            ok = device->eraseEeprom(address, count) == 0;
        else if (operation == "write")
            ok = device->writeEeprom(address, data, header) == 0;
        else {
            QByteArray buffer(count, '\0');
            ok = device->readEeprom(address, buffer);
            if (ok)
                QCOMPARE(buffer, before.mid(address, count));
        }
        QCOMPARE(ok, accepted);
        if (accepted) {
            QCOMPARE(sim::commandLog(id).empty(), false);
            if (operation == "erase")
                QCOMPARE(flashBytes(id, uint32_t(address) * kSector, uint32_t(count) * kSector),
                         QByteArray(qsizetype(count) * kSector, '\xFF'));
            else if (operation == "write" && !header)
                QCOMPARE(flashBytes(id, uint32_t(address), uint32_t(count)), QByteArray(count, '\0'));
            return;
        }
        const QString mismatch = checkReceived(id, sentWhenRefused);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        COMPARE_FLASH(flashBytes(id, 0, size), before);
        if (operation != "read")
            QCOMPARE(Told::last().icon, QLatin1String(kStatusIconError));
    }
};

QTEST_GUILESS_MAIN(TestFlashJobs)
#include "tst_flashjobs.moc"
