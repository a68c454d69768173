// Programming and reading back the SPI flash behind the USB controller, on the simulator's NOR
// model: where every part lands per hardware code and product, what is refused before anything
// is erased, how a busy erase is waited for, and what the user is told on the way.
#include "flashhelpers.h"
#include "virtualclock.h"

#include <QTest>

#include <optional>

using namespace quorvex;
using namespace quorvex::test;
using namespace std::chrono_literals;

namespace {

QList<int> sectors(std::initializer_list<std::pair<int, int>> ranges)
{
    // Both ends of a range belong to it, and the ranges keep the order given: {0, 2}, {15, 15}
    // gives 0, 1, 2, 15. The order counts, because the result is compared with the sequence in
    // which the sectors were erased.
    QList<int> out;
    for (const auto& [first, last] : ranges)
        for (int s = first; s <= last; ++s)
            out << s;
    return out;
}

QList<int> erasedSectors(int id)
{
    // The statistics are copied into a local first, so that both iterators come from the same
    // vector. The list keeps the order of the erases, and a sector erased twice would appear
    // twice.
    const std::vector<int> s = sim::flashStats(id).erasedSectors;
    return QList<int>(s.begin(), s.end());
}

// Division rounded up: 56 bytes are one chunk of 56, 57 bytes are two and 0 bytes are none. Writes
// carry up to 56 bytes and reads up to 59.
long chunks(qsizetype bytes, int perChunk) { return long((bytes + perChunk - 1) / perChunk); }

// The five bytes in front of a video-processor image.
QByteArray imageHeader(uint32_t length)
{
    // Four length bytes, lowest first, and a fifth that brings the sum of all five to zero modulo
    // 256. For a length of 300, or 0x12C, these are 2C 01 00 00, their sum is 2D, and the last
    // byte is D3.
    QByteArray h;
    uint8_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        h += char(length >> (8 * i));
        sum = uint8_t(sum + uint8_t(length >> (8 * i)));
    }
    h += char(uint8_t(-sum));
    return h;
}

// Overwrites as many bytes as it brings, so the model of the flash keeps its size as long as the
// piece ends within it.
void place(QByteArray& flash, int address, const QByteArray& bytes) { flash.replace(address, bytes.size(), bytes); }

// Every pass of progress (the reports between two status lines) rises strictly, stays within
// 0..100 and has at most 101 reports.
QString checkPasses(const std::vector<Told::Status>& statuses, const std::vector<int>& progress)
{
    for (size_t i = 0; i < statuses.size(); ++i) {
        // A status remembers how many progress reports came before it, so its pass runs from there
        // to the same number of the next status, or to the end for the last one. Without a status
        // there is no pass and the result is empty.
        const size_t from = statuses[i].progressBefore;
        const size_t to = i + 1 < statuses.size() ? statuses[i + 1].progressBefore : progress.size();
        // 101 is one report for each value from 0 to 100.
        if (to - from > 101)
            return QStringLiteral("%1 progress reports after \"%2\"").arg(to - from).arg(statuses[i].text);
        for (size_t k = from; k < to; ++k) {
            // The first report of a pass is not compared with the one before it, which belongs to
            // the previous pass and may well be 100.
            if (progress[k] < 0 || progress[k] > 100 || (k > from && progress[k] <= progress[k - 1]))
                return QStringLiteral("progress %1 after %2 in the pass of \"%3\"").arg(progress[k]).arg(k > from ? progress[k - 1] : -1).arg(statuses[i].text);
        }
    }
    return QString();
}

// One row of the table below: a device, a single operation on it, and what must have happened to
// the flash afterwards. The operation and the extra check are functions, so a row can call any
// device method and look at any address.
struct EdgeCase {
    const char* name;
    int product;
    int code;
    std::function<int(QUORVEXDevice&)> operation;
    int result;
    // In the order of erasing; an empty list demands that no sector was erased.
    QList<int> erased;
    long writes;                         // flash write commands carried out
    std::optional<QByteArrayList> exact; // when given: exactly these command messages
    std::function<void(int id)> check = nullptr;
};

QByteArray h(const char* hexText) { return fromHex(hexText); }

// The table is built once, on first use. Rows are passed between the data slot and the test by
// their index, so both have to see the same vector. In it, QByteArrayList{} as the exact messages
// means that not one command may be sent, while std::nullopt leaves the messages unchecked.
const std::vector<EdgeCase>& edgeCases()
{
    static const std::vector<EdgeCase> all = {
        {"USB controller of 0x30000 bytes starting with 0x43", 4, 0x20,
         [](QUORVEXDevice& d) { return d.programUsbCtrl(usbCtrlImage(0x30000, 7), false); }, 0, sectors({{0, 2}}),
         chunks(0x30000, 56), std::nullopt,
         [](int id) { QCOMPARE(flashBytes(id, 0, 0x30000), usbCtrlImage(0x30000, 7)); }},
        {"USB controller of 0x30001 bytes", 4, 0x20, [](QUORVEXDevice& d) { return d.programUsbCtrl(usbCtrlImage(0x30001, 7), false); }, 6,
         {}, 0, QByteArrayList{}},
        {"USB controller starting with 0x63", 4, 0x20,
         [](QUORVEXDevice& d) {
             // The image is a good one apart from its first byte, so result 5 can only come from
             // the check of that byte, and the empty message list shows that it is made before the
             // device is asked anything.
             QByteArray image = usbCtrlImage(100, 7);
             image[0] = 0x63;
             return d.programUsbCtrl(image, false);
         },
         5, {}, 0, QByteArrayList{}},
        {"empty USB controller, erase only", 4, 0x20, [](QUORVEXDevice& d) { return d.programUsbCtrl(QByteArray(), true); }, 0,
         sectors({{0, 2}}), 0, std::nullopt},
        {"empty USB controller written", 4, 0x20, [](QUORVEXDevice& d) { return d.programUsbCtrl(QByteArray(""), false); }, 1,
         sectors({{0, 2}}), 0, std::nullopt},
        {"MJPEG on product 4 with code 0x08", 4, 0x08, [](QUORVEXDevice& d) { return d.programVidProc(pattern(300, 8), false, true); }, -1,
         {}, 0, QByteArrayList{h("09 01 02")}},
        {"MJPEG on product 24 with code 0x08", 24, 0x08, [](QUORVEXDevice& d) { return d.programVidProc(pattern(300, 8), false, true); }, 0,
         sectors({{16, 25}}), 1 + chunks(300, 56), std::nullopt,
         [](int id) {
             // The header sits at the start of the MJPEG area and the image 0x100 bytes behind it.
             // 300 bytes are 6 chunks, so the row expects 7 writes.
             QCOMPARE(flashBytes(id, 0x100000, 5), imageHeader(300));
             QCOMPARE(flashBytes(id, 0x100100, 300), pattern(300, 8));
         }},
        {"MJPEG on product 31 with code 0x08", 31, 0x08, [](QUORVEXDevice& d) { return d.programVidProc(pattern(300, 8), false, true); }, 0,
         sectors({{16, 25}}), 1 + chunks(300, 56), std::nullopt},
        {"main video processor on code 0x20", 4, 0x20, [](QUORVEXDevice& d) { return d.programVidProc(pattern(1000, 9), false, false); }, 0,
         sectors({{3, 31}}), 1 + chunks(1000, 56), std::nullopt,
         [](int id) {
             // The header is a write of its own: length 09 is four address bytes plus five data
             // bytes, 11 bytes in all with the command and the length. The image starts with the
             // next write, at 0x030100, with 3C for 4 + 56.
             const auto writes = received(id, 0x02);
             QCOMPARE(hex(writes.front().left(11)), hex(h("02 09 00 03 00 00") + imageHeader(1000)));
             QCOMPARE(hex(writes[1].left(6)), QByteArray("02 3C 00 03 01 00"));
             QCOMPARE(flashBytes(id, 0x030100, 1000), pattern(1000, 9));
         }},
        {"main video processor, erase only", 4, 0x10, [](QUORVEXDevice& d) { return d.programVidProc(pattern(1000, 9), true, false); }, 0,
         sectors({{3, 12}}), 0, std::nullopt},
        {"EDID of 513 bytes", 4, 0x20, [](QUORVEXDevice& d) { return d.programEdid(pattern(513, 10), false); }, -1, {}, 0, QByteArrayList{}},
        {"EDID of 512 bytes on code 0x20", 4, 0x20, [](QUORVEXDevice& d) { return d.programEdid(pattern(512, 10), false); }, 0,
         QList<int>{63}, 10, std::nullopt,
         [](int id) {
             // 512 bytes from 0x3FEF00 are nine chunks of 56 and one of 8. The last one starts 504
             // bytes in, at 0x3FF0F8, and has the length 0C for 4 + 8. The second half of the data
             // lands at 0x3FF000, in the same sector 63.
             const auto writes = received(id, 0x02);
             QCOMPARE(hex(writes.front().left(6)), QByteArray("02 3C 00 3F EF 00"));
             QCOMPARE(hex(writes.back().left(6)), QByteArray("02 0C 00 3F F0 F8")); // the last 8 bytes
             QCOMPARE(flashBytes(id, 0x3FF000, 256), pattern(512, 10).mid(256));
         }},
        {"EDID erase only", 4, 0x10, [](QUORVEXDevice& d) { return d.programEdid(QByteArray(), true); }, 0, QList<int>{15}, 0, std::nullopt},
        {"empty EDID written", 4, 0x10, [](QUORVEXDevice& d) { return d.programEdid(QByteArray(""), false); }, 1, QList<int>{15}, 0, std::nullopt},
        {"EDID of product 20 without 0x20", 20, 0x00, [](QUORVEXDevice& d) { return d.programEdid(pattern(256, 11), false); }, 0,
         QList<int>{30}, chunks(256, 56), std::nullopt, [](int id) { QCOMPARE(flashBytes(id, 0x1E0000, 256), pattern(256, 11)); }},
        {"erase of no sector", 4, 0x20, [](QUORVEXDevice& d) { return d.eraseEeprom(3, 0); }, 1, {}, 0, QByteArrayList{}},
        {"erase of four sectors", 4, 0x20, [](QUORVEXDevice& d) { return d.eraseEeprom(0, 4); }, 0, sectors({{0, 3}}), 0,
         QByteArrayList{h("04 02 00 00"), h("10 02 00 00"), h("04 02 00 01"), h("10 02 00 01"), h("04 02 00 02"), h("10 02 00 02"),
                        h("04 02 00 03"), h("10 02 00 03")},
         [](int) { QCOMPARE(Told::progress, (std::vector<int>{25, 50, 75, 100})); }},
        {"write of 112 bytes", 4, 0x20, [](QUORVEXDevice& d) { return d.writeEeprom(0x1000, pattern(112, 12), false); }, 0, {}, 2,
         QByteArrayList{h("02 3C 00 00 10 00") + pattern(56, 12), h("02 3C 00 00 10 38") + pattern(112, 12).mid(56)}},
        {"write of 57 bytes", 4, 0x20, [](QUORVEXDevice& d) { return d.writeEeprom(0x1000, pattern(57, 12), false); }, 0, {}, 2,
         QByteArrayList{h("02 3C 00 00 10 00") + pattern(56, 12), h("02 05 00 00 10 38") + pattern(57, 12).mid(56, 1)}},
        {"write of nothing", 4, 0x20, [](QUORVEXDevice& d) { return d.writeEeprom(0x1000, QByteArray(), false); }, 1, {}, 0, QByteArrayList{}},
        {"header of nothing", 4, 0x20, [](QUORVEXDevice& d) { return d.writeEeprom(0x30000, QByteArray(), true); }, 0, {}, 1,
         QByteArrayList{h("02 09 00 03 00 00 00 00 00 00 00")}},
        {"program with every part absent", 4, 0x20, [](QUORVEXDevice& d) { return d.program({}, {}, {}, {}); }, 0, {}, 0,
         QByteArrayList{h("09 01 04"), h("08 02 04 80"), h("09 01 04"), h("08 02 04 00")},
         [](int) { QCOMPARE(Told::last().text, QStringLiteral("Programming done.")); }},
    };
    return all;
}

} // namespace

// The tests drive the device's programming and reading methods and judge them from three records:
// the commands the simulator received, its flash statistics and content, and the status and
// progress reports the user got. Where preparation itself touches the flash, the statistics are
// cleared before the part that is measured.
class TestFlash : public QObject {
    Q_OBJECT
private slots:
    // Runs before every data row, so status and progress lists hold the reports of that row alone.
    void init() { Told::install(); }
    void cleanup() { sim::clear(); }

    void layouts_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("withMjpeg");
        QTest::addColumn<QList<int>>("erased");
        // -1 stands for a layout without an MJPEG area; the test then does not use the value.
        QTest::addColumn<int>("mjpegHeader");
        QTest::addColumn<int>("edidAddress");
        QTest::addColumn<bool>("vidProcReadable"); // read back through readVidProc, else refused there

        // The numbers are in the order of the parts: USB controller, main video processor, MJPEG,
        // EDID. EDID address 0x3FEF00 lies in sector 63, the last of this 4 MiB layout.
        const QList<int> s7 = sectors({{0, 2}, {3, 31}, {32, 60}, {63, 63}});
        QTest::newRow("code 0x20") << 4 << 0x20 << true << s7 << 0x200000 << 0x3FEF00 << true;
        QTest::newRow("code 0x20 on product 26") << 26 << 0x20 << true << s7 << 0x200000 << 0x3FEF00 << true;
        // The EDID sector 15 comes after the MJPEG sectors 16 to 25, because the parts are handled
        // in a fixed order and not by address.
        QTest::newRow("code 0x10") << 4 << 0x10 << true << sectors({{0, 2}, {3, 12}, {16, 25}, {15, 15}}) << 0x100000 << 0x0FEF00 << true;
        // The MJPEG area lies beyond the 1 MiB that a dump of this device reads.
        QTest::newRow("code 0x00 on product 4") << 4 << 0x00 << true << sectors({{0, 2}, {3, 12}, {16, 25}, {15, 15}}) << 0x100000
                                                << 0x0FEF00 << true;
        // Product 4 has no MJPEG area with this code, while product 24 in the next row does. In
        // both rows the video processor can be programmed but readVidProc refuses to read it back.
        QTest::newRow("code 0x08") << 4 << 0x08 << false << sectors({{0, 2}, {3, 12}, {15, 15}}) << -1 << 0x0FEF00 << false;
        QTest::newRow("code 0x08 on product 24") << 24 << 0x08 << true << sectors({{0, 2}, {3, 12}, {16, 25}, {15, 15}}) << 0x100000
                                                 << 0x0FEF00 << false;
        // These seven products share a layout with a longer main area of 24 sectors, 3 to 26, no
        // MJPEG area, and the EDID at the start of sector 30.
        for (int product : {12, 13, 14, 15, 20, 26, 27})
            QTest::newRow(qPrintable(QStringLiteral("product %1").arg(product)))
                << product << 0x00 << false << sectors({{0, 2}, {3, 26}, {30, 30}}) << -1 << 0x1E0000 << true;
    }

    // Programs every part onto a flash that held other bytes everywhere, then compares the whole
    // flash with what the layout says and reads every part back.
    void layouts()
    {
        QFETCH(int, product);
        QFETCH(int, code);
        QFETCH(bool, withMjpeg);
        QFETCH(QList<int>, erased);
        QFETCH(int, mjpegHeader);
        QFETCH(int, edidAddress);
        QFETCH(bool, vidProcReadable);

        VirtualClock clock;
        const auto [id, device] = plugDevice(product, code);
        QVERIFY(device);
        const int size = int(sim::flashSize(id));
        // 0x5A is neither the erased value 0xFF nor zero, so a sector that was wrongly erased, or
        // not erased when it should have been, shows in the comparison of the whole flash. The
        // statistics are cleared afterwards so that this filling does not count.
        sim::setFlashContents(id, 0, std::vector<uint8_t>(size_t(size), 0x5A));
        sim::clearFlashStats(id);

        // None of the first three sizes is a multiple of 56, so each of these parts ends in a
        // short write.
        const QByteArray usb = usbCtrlImage(0x1235, 1);
        const QByteArray main = pattern(0x5123, 2);
        // A null array means that the part is absent and is skipped. An empty array that is not
        // null would count as a bad image.
        const QByteArray mjpeg = withMjpeg ? pattern(0x4567, 3) : QByteArray();
        const QByteArray edid = pattern(512, 4);
        QCOMPARE(device->program(usb, main, mjpeg, edid), 0);

        const sim::FlashStats stats = sim::flashStats(id);
        QCOMPARE(erasedSectors(id), erased);
        // Each video processor image takes one write more than its chunks, for its header. The USB
        // controller and the EDID have no header.
        QCOMPARE(stats.writeCommands, chunks(usb.size(), 56) + 1 + chunks(main.size(), 56) + (withMjpeg ? 1 + chunks(mjpeg.size(), 56) : 0)
                                          + chunks(edid.size(), 56));
        // A write onto cells that already hold data would mean that a sector was not erased first
        // or that two parts overlap.
        QCOMPARE(stats.writesOntoProgrammed, 0L);

        // Erased sectors read 0xFF where nothing was written (the header gaps included); every
        // other sector still holds what it held.
        QByteArray expected(size, '\x5A');
        // A sector is 0x10000 bytes, so its number times that is its address. The erased sectors
        // have to be filled in before the parts are placed, or they would wipe them.
        for (int s : erased)
            expected.replace(s * 0x10000, 0x10000, QByteArray(0x10000, '\xFF'));
        place(expected, 0, usb);
        place(expected, 0x030000, imageHeader(uint32_t(main.size())));
        place(expected, 0x030100, main);
        if (withMjpeg) {
            place(expected, mjpegHeader, imageHeader(uint32_t(mjpeg.size())));
            place(expected, mjpegHeader + 0x100, mjpeg);
        }
        place(expected, edidAddress, edid);
        QVERIFY(flashBytes(id, 0, uint32_t(size)) == expected);

        // From here on the reads are counted and compared with their sum at the end.
        sim::clearFlashStats(id);
        // With false as the last argument of the read the buffer keeps its size, and that size
        // decides how much is read.
        QByteArray back(usb.size(), '\0');
        QVERIFY(device->readUsbCtrl(back, false));
        QCOMPARE(back, usb);
        // A read brings up to 59 bytes, not 56 as a write. These 4661 bytes are exactly 79 reads.
        long reads = chunks(usb.size(), 59);

        back = QByteArray(main.size(), '\0');
        QCOMPARE(device->readVidProc(back, false, false), vidProcReadable);
        if (!vidProcReadable) {
            QCOMPARE(sim::flashStats(id).readCommands, reads); // refused without reading
            // The refusal left the buffer without data, so the image is fetched by its address
            // instead. This also makes the read count come out the same in both cases.
            QVERIFY(device->readEeprom(0x030100, back));
        }
        QCOMPARE(back, main);
        reads += chunks(main.size(), 59);

        if (withMjpeg) {
            // The MJPEG image follows the same pattern as the main one: read through its own
            // method where the layout allows it, otherwise by its address behind the 0x100 bytes
            // of header space.
            back = QByteArray(mjpeg.size(), '\0');
            QCOMPARE(device->readVidProc(back, false, true), vidProcReadable);
            if (!vidProcReadable)
                QVERIFY(device->readEeprom(mjpegHeader + 0x100, back));
            QCOMPARE(back, mjpeg);
            reads += chunks(mjpeg.size(), 59);
        } else {
            back = QByteArray(16, '\0');
            QVERIFY(!device->readVidProc(back, false, true)); // no MJPEG area here
        }

        back = QByteArray(edid.size(), '\0');
        QVERIFY(device->readEdid(back, false));
        QCOMPARE(back, edid);
        reads += chunks(edid.size(), 59);

        // The configuration block at 0x1F1000 is inside a flash of 2 MiB or more. The buffer still
        // has the EDID's 512 bytes, and true makes the method resize it to 256. Its sector 31 is
        // erased with the main area on code 0x20 and untouched in the other layouts, and the
        // expected image covers both.
        if (size >= 0x200000) {
            QVERIFY(device->readConfig(back, true));
            QCOMPARE(back, expected.mid(0x1F1000, 256));
            reads += chunks(256, 59);
        }
        QCOMPARE(sim::flashStats(id).readCommands, reads);
        // Reading back must not change the flash.
        QCOMPARE(sim::flashStats(id).writeCommands, 0L);
    }

    void reprogrammingWritesOnlyErasedCells()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(26, 0x00);
        QCOMPARE(device->program(usbCtrlImage(3000, 1), pattern(0x20000, 2), QByteArray(), pattern(256, 3)), 0);
        // The second job brings other and larger images for all three parts, so it needs cells
        // that the first one used. The count below stays at 0 only if the sectors were erased
        // again in between.
        QCOMPARE(device->program(usbCtrlImage(5000, 4), pattern(0x30000, 5), QByteArray(), pattern(512, 6)), 0);
        QCOMPARE(sim::flashStats(id).writesOntoProgrammed, 0L);
        QByteArray back(0x30000, '\0');
        QVERIFY(device->readVidProc(back, false, false));
        QCOMPARE(back, pattern(0x30000, 5));
    }

    void refusedBeforeErase_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("usb");
        QTest::addColumn<QByteArray>("main");
        QTest::addColumn<QByteArray>("mjpeg");
        QTest::addColumn<QByteArray>("edid");
        QTest::addColumn<int>("result");

        const QByteArray usb = usbCtrlImage(1000, 1);
        const QByteArray main = pattern(1000, 2);
        const QByteArray edid = pattern(256, 3);
        // Null stands for a part that is not to be programmed. The rows with QByteArray("") pass
        // an image that is present but has no bytes, which is refused.
        const QByteArray absent;
        QByteArray wrongStart = usb;
        wrongStart[0] = 0x63;

        // The result tells the reason for the USB controller: 6 for too long, 5 for a wrong first
        // byte and 1 for empty. The other parts give -1 for each of their reasons.
        QTest::newRow("USB controller of 0x30001 bytes") << 4 << 0x20 << usbCtrlImage(0x30001, 1) << main << absent << edid << 6;
        QTest::newRow("USB controller starting with 0x63") << 4 << 0x20 << wrongStart << main << absent << edid << 5;
        QTest::newRow("empty USB controller") << 4 << 0x20 << QByteArray("") << main << absent << edid << 1;
        // The limits follow from the areas, less the 0x100 bytes in front of the image: 29 sectors
        // give 0x1CFF00, the 24 of product 26 give 0x17FF00 and 10 give 0x9FF00. These rows are
        // one byte above.
        QTest::newRow("main of 0x1CFF01 bytes on code 0x20") << 4 << 0x20 << usb << pattern(0x1CFF01, 2) << absent << edid << -1;
        QTest::newRow("main of 0x17FF01 bytes on product 26") << 26 << 0x00 << usb << pattern(0x17FF01, 2) << absent << edid << -1;
        QTest::newRow("main of 0x9FF01 bytes on code 0x10") << 4 << 0x10 << usb << pattern(0x9FF01, 2) << absent << edid << -1;
        QTest::newRow("main of 0x9FF01 bytes on product 24") << 24 << 0x00 << usb << pattern(0x9FF01, 2) << absent << edid << -1;
        QTest::newRow("empty main") << 4 << 0x10 << usb << QByteArray("") << absent << edid << -1;
        QTest::newRow("MJPEG of 0x1CFF01 bytes on code 0x20") << 4 << 0x20 << usb << main << pattern(0x1CFF01, 4) << edid << -1;
        QTest::newRow("MJPEG of 0x9FF01 bytes on code 0x10") << 4 << 0x10 << usb << main << pattern(0x9FF01, 4) << edid << -1;
        QTest::newRow("MJPEG on code 0x08") << 4 << 0x08 << usb << main << pattern(100, 4) << edid << -1;
        // Code 0x10 brings an MJPEG area on product 4 but not on these products; without 0x20 they
        // keep their own layout.
        for (int product : {12, 13, 14, 15, 20, 26, 27})
            QTest::newRow(qPrintable(QStringLiteral("MJPEG on product %1 without 0x20").arg(product)))
                << product << 0x10 << usb << main << pattern(100, 4) << edid << -1;
        QTest::newRow("EDID of 513 bytes") << 4 << 0x20 << usb << main << absent << pattern(513, 3) << -1;
        QTest::newRow("empty EDID") << 4 << 0x20 << usb << main << absent << QByteArray("") << -1;
    }

    // One bad image stops the whole job before the first erase: the good images before it are
    // not erased either, and register 4 is left alone.
    void refusedBeforeErase()
    {
        QFETCH(int, product);
        QFETCH(int, code);
        QFETCH(QByteArray, usb);
        QFETCH(QByteArray, main);
        QFETCH(QByteArray, mjpeg);
        QFETCH(QByteArray, edid);
        QFETCH(int, result);

        VirtualClock clock;
        const auto [id, device] = plugDevice(product, code);
        // A starting value other than zero shows at the end that register 4 was not written at
        // all, as a set and cleared bit 7 would also go back to 0x05.
        sim::setRegister(id, 0x04, 0x05);
        QCOMPARE(device->program(usb, main, mjpeg, edid), result);
        QCOMPARE(erasedSectors(id), QList<int>());
        // No erase (0x04), no flash write (0x02) and no register write (0x08) was sent. Reads are
        // allowed, since the layout depends on the hardware code.
        QCOMPARE(countCommands(id, 0x04), 0L);
        QCOMPARE(countCommands(id, 0x02), 0L);
        QCOMPARE(countCommands(id, 0x08), 0L);
        QCOMPARE(sim::registerValue(id, 0x04), uint8_t(0x05));
        QCOMPARE(Told::last().icon, QLatin1String(kStatusIconError));
    }

    void areaSizes_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("mjpeg");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<int>>("erased");

        // The rows come in pairs around each limit. The largest size that fits erases the entire
        // area, and one byte more erases nothing.
        QTest::newRow("main of 0x1CFF00 on code 0x20") << 4 << 0x20 << false << 0x1CFF00 << 0 << sectors({{3, 31}});
        QTest::newRow("main of 0x1CFF01 on code 0x20") << 4 << 0x20 << false << 0x1CFF01 << -1 << QList<int>();
        QTest::newRow("main of 0x17FF00 on product 13") << 13 << 0x00 << false << 0x17FF00 << 0 << sectors({{3, 26}});
        QTest::newRow("main of 0x17FF01 on product 13") << 13 << 0x00 << false << 0x17FF01 << -1 << QList<int>();
        QTest::newRow("main of 0x9FF00 on code 0x10") << 4 << 0x10 << false << 0x9FF00 << 0 << sectors({{3, 12}});
        QTest::newRow("main of 0x9FF01 on code 0x10") << 4 << 0x10 << false << 0x9FF01 << -1 << QList<int>();
        QTest::newRow("MJPEG of 0x1CFF00 on code 0x20") << 4 << 0x20 << true << 0x1CFF00 << 0 << sectors({{32, 60}});
        QTest::newRow("MJPEG of 0x1CFF01 on code 0x20") << 4 << 0x20 << true << 0x1CFF01 << -1 << QList<int>();
        QTest::newRow("MJPEG of 0x9FF00 on code 0x10") << 4 << 0x10 << true << 0x9FF00 << 0 << sectors({{16, 25}});
        QTest::newRow("MJPEG of 0x9FF01 on code 0x10") << 4 << 0x10 << true << 0x9FF01 << -1 << QList<int>();
        QTest::newRow("MJPEG on product 14 without 0x20") << 14 << 0x00 << true << 100 << -1 << QList<int>();
    }

    // The single-area operation checks the size too; erase only, so the boundaries cost nothing.
    void areaSizes()
    {
        QFETCH(int, product);
        QFETCH(int, code);
        QFETCH(bool, mjpeg);
        QFETCH(int, size);
        QFETCH(int, result);
        QFETCH(QList<int>, erased);

        VirtualClock clock;
        const auto [id, device] = plugDevice(product, code);
        // With erase only the bytes are not written, so their value does not matter; just the size
        // is looked at.
        QCOMPARE(device->programVidProc(QByteArray(size, '\x11'), true, mjpeg), result);
        QCOMPARE(erasedSectors(id), erased);
    }

    // The largest image of the seven products' main area fills it to its last byte.
    void largestImageOfTheLongArea()
    {
        // The image starts at 0x030100 and is 0x17FF00 bytes long, so it ends right before
        // 0x1B0000, where sector 27 begins. The first byte there still has to be erased.
        VirtualClock clock;
        const auto [id, device] = plugDevice(27, 0x00);
        const QByteArray image = pattern(0x17FF00, 5);
        QCOMPARE(device->program(QByteArray(), image, QByteArray(), QByteArray()), 0);
        QCOMPARE(sim::flashStats(id).writeCommands, 1 + chunks(image.size(), 56));
        QCOMPARE(sim::flashStats(id).writesOntoProgrammed, 0L);
        QCOMPARE(flashBytes(id, 0x030100, uint32_t(image.size())), image);
        QCOMPARE(flashBytes(id, 0x1B0000, 1), QByteArray("\xFF", 1)); // sector 27 on is not the image's
    }

    void edgeCases_data()
    {
        QTest::addColumn<int>("row");
        // The leading :: is needed because inside the class the name edgeCases means the test
        // slot, which hides the function that returns the table.
        for (size_t i = 0; i < ::edgeCases().size(); ++i)
            QTest::newRow(::edgeCases()[i].name) << int(i);
    }

    void edgeCases()
    {
        QFETCH(int, row);
        const EdgeCase& c = ::edgeCases()[size_t(row)];
        VirtualClock clock;
        const auto [id, device] = plugDevice(c.product, c.code);
        QVERIFY(device);
        // Every row is also held to the rule that nothing is written onto programmed cells,
        // besides its own result, erased sectors and number of writes.
        QCOMPARE(c.operation(*device), c.result);
        QCOMPARE(erasedSectors(id), c.erased);
        QCOMPARE(sim::flashStats(id).writeCommands, c.writes);
        QCOMPARE(sim::flashStats(id).writesOntoProgrammed, 0L);
        if (c.exact) {
            const QString mismatch = checkReceived(id, *c.exact);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        }
        // This comes last because a failed comparison inside the row's function returns from that
        // function and not from this test.
        if (c.check)
            c.check(id);
    }

    void headerOfAnImage()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(4, 0x20);
        const QByteArray image = pattern(0x12345, 6);
        QCOMPARE(device->programVidProc(image, false, false), 0);
        // 0x12345 is stored lowest byte first as 45 23 01 00. The sum is 0x69, and 0x97 brings it
        // to 0x100, which is zero in one byte.
        QCOMPARE(hex(flashBytes(id, 0x030000, 5)), QByteArray("45 23 01 00 97"));
        // The header uses 5 of the 0x100 bytes in front of the image; the other 0xFB are not
        // written and stay erased.
        QCOMPARE(flashBytes(id, 0x030005, 0xFB), QByteArray(0xFB, '\xFF'));
        QCOMPARE(flashBytes(id, 0x030100, uint32_t(image.size())), image);
    }

    // An erase that takes a second is asked about every 50 ms and written right after.
    void busySectorIsWrittenOnceErased()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(4, 0x20);
        sim::setFlashEraseTime(id, 1s);
        const QByteArray edid = pattern(512, 7);
        const auto start = clock.elapsed();
        QCOMPARE(device->programEdid(edid, false), 0);

        // The first question comes right after the erase and 20 waits of 50 ms follow, which makes
        // 21 questions and exactly one second. A wait after the final answer would show in the
        // elapsed time.
        QCOMPARE(countCommands(id, 0x10), 21L); // at 0, 50, ..., 1000 ms
        QCOMPARE(clock.elapsed() - start, std::chrono::nanoseconds(1s));
        for (auto d : clock.sleeps())
            QCOMPARE(d, std::chrono::nanoseconds(50ms));
        // No write met a busy flash: each was carried out at its first sending.
        QCOMPARE(countCommands(id, 0x02), sim::flashStats(id).writeCommands);
        QCOMPARE(flashBytes(id, 0x3FEF00, 512), edid);
    }

    // A flash still busy after 3 s is no error: the next sector is erased all the same.
    void stillBusyAfterThreeSecondsGoesOn()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(4, 0x20);
        sim::setFlashEraseTime(id, 10s);
        QCOMPARE(device->eraseEeprom(0, 3), 0);
        QCOMPARE(erasedSectors(id), sectors({{0, 2}}));
        // Per sector there are 61 questions, at 0, 50 and so on up to 3000 ms, and then the wait
        // is given up without an error. Three sectors make 183 questions and 9 s.
        QCOMPARE(countCommands(id, 0x10), 3 * 61L);
        QCOMPARE(clock.elapsed(), std::chrono::nanoseconds(9s));
        // Whole percentages rounded down: 100 / 3 is 33 and 200 / 3 is 66.
        QCOMPARE(Told::progress, (std::vector<int>{33, 66, 100}));
    }

    // After the 3 s the writes start; the firmware holds them off until the sector is erased.
    void writesAfterALongEraseLand()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(4, 0x10);
        // The erase lasts 500 ms longer than the 3 s it is waited for, so the first write meets a
        // busy flash.
        sim::setFlashEraseTime(id, 3500ms);
        const QByteArray edid = pattern(300, 8);
        // Only the EDID is given; the null parts are skipped and not even erased, so the count of
        // questions below belongs to the single sector 15.
        QCOMPARE(device->program(QByteArray(), QByteArray(), QByteArray(), edid), 0);
        QCOMPARE(countCommands(id, 0x10), 61L);
        QVERIFY(countCommands(id, 0x02) > sim::flashStats(id).writeCommands); // the first write was held off
        QCOMPARE(sim::flashStats(id).writesOntoProgrammed, 0L);
        QCOMPARE(flashBytes(id, 0x0FEF00, 300), edid);
        QCOMPARE(Told::last().text, QStringLiteral("Programming done."));
    }

    // Eight passes (erase and write of four parts), each with at most 101 rising reports.
    void progressPerPass()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(4, 0x20);
        QCOMPARE(device->program(usbCtrlImage(0x2F000, 1), pattern(0x40000, 2), pattern(10000, 3), pattern(512, 4)), 0);
        // The erase and the write of a part each have their own text, and the order of the parts
        // is fixed.
        QCOMPARE(Told::texts(),
                 (QStringList{"Erasing USB Controller...", "Programming USB Controller...", "Erasing Video Processor...",
                              "Programming Video Processor...", "Erasing MJPEG Video Processor...", "Programming MJPEG Video Processor...",
                              "Erasing EDID...", "Programming EDID...", "Programming done."}));
        const QString bad = checkPasses(Told::statuses, Told::progress);
        QVERIFY2(bad.isEmpty(), qPrintable(bad));
        // The last status, "Programming done.", opens no pass of its own and is left out. Each of
        // the eight others must have at least one report and end at 100, so the bar does not stop
        // short before the next text appears.
        for (size_t i = 0; i + 1 < Told::statuses.size(); ++i) {
            const size_t end = Told::statuses[i + 1].progressBefore;
            QVERIFY(end > Told::statuses[i].progressBefore);
            QCOMPARE(Told::progress[end - 1], 100);
        }
        // 0x40000 bytes in 4682 chunks: every percent from 0 to 100 once.
        QCOMPARE(Told::statuses[4].progressBefore - Told::statuses[3].progressBefore, size_t(101));
    }

    void registerFourDuringProgramming()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(4, 0x10);
        sim::setRegister(id, 0x04, 0x05);
        std::vector<uint8_t> seen;
        // Register 4 is sampled at each progress report, while erases and writes are under way.
        // The id comes from a structured binding and is copied for the lambda.
        Told::onProgress = [&, id = id](int) { seen.push_back(sim::registerValue(id, 0x04)); };
        QCOMPARE(device->program(usbCtrlImage(500, 1), pattern(500, 2), pattern(500, 3), pattern(500, 4)), 0);
        QVERIFY(!seen.empty());
        // Bit 7 is set on top of the value found, 0x05, and stays set over all the parts; it is
        // not cleared and set again between them.
        for (uint8_t value : seen)
            QCOMPARE(value, uint8_t(0x85));
        QCOMPARE(sim::registerValue(id, 0x04), uint8_t(0x05));
    }

    void failingEraseLeavesBitSeven()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(4, 0x10);
        sim::setRegister(id, 0x04, 0x05);
        // Code, register 4 read and write: the fourth answer is the erase's.
        sim::forceStatus(id, 9, 1, 3);
        // The status of the failed command is handed on as the result of the whole job.
        QCOMPARE(device->program(QByteArray(), pattern(500, 2), QByteArray(), QByteArray()), 9);
        // The erase of sector 3, the first of the main area, is the last command: after the
        // failure nothing more is sent, and so register 4 keeps 0x85.
        QCOMPARE(hex(received(id).back().left(4)), QByteArray("04 02 00 03"));
        QCOMPARE(sim::registerValue(id, 0x04), uint8_t(0x85));
        QCOMPARE(Told::last().text, QStringLiteral("Error while programming Video Processor"));
        QCOMPARE(Told::last().icon, QLatin1String(kStatusIconError));
    }

    void failingWriteNamesThePart_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("skip"); // commands of that kind that pass first
        QTest::addColumn<QString>("message");
        // 1000 bytes are 18 writes, and 19 with a header. The USB controller thus has writes 0 to
        // 17, the main image 18 to 36 and the MJPEG image 37 to 55, which puts the skips of 3, 30
        // and 45 inside their parts.
        QTest::newRow("USB controller") << 0x02 << 3 << "Error while programming USB Controller";
        QTest::newRow("video processor") << 0x02 << 30 << "Error while programming Video Processor";
        QTest::newRow("MJPEG") << 0x02 << 45 << "Error while programming MJPEG Video Processor";
        // The first three parts erase 3 + 29 + 29 = 61 sectors, so the erase after these is that
        // of the EDID.
        QTest::newRow("EDID") << 0x04 << 61 << "Error while programming EDID";
    }

    // A part that fails ends the job there: the parts after it are not touched.
    void failingWriteNamesThePart()
    {
        QFETCH(int, command);
        QFETCH(int, skip);
        QFETCH(QString, message);
        VirtualClock clock;
        // Learn where that command falls in a good run, then fail it on a fresh device.
        const QByteArray usb = usbCtrlImage(1000, 1), main = pattern(1000, 2), mjpeg = pattern(1000, 3), edid = pattern(200, 4);
        const auto good = plugDevice(4, 0x20);
        QCOMPARE(good.device->program(usb, main, mjpeg, edid), 0);
        // The index counts commands of every kind in front of the target, because the forced
        // answer is set by the number of answers to let pass. The other counter goes up for
        // commands of the wanted kind alone.
        int index = 0, seen = 0;
        for (const QByteArray& m : received(good.id)) {
            if (uint8_t(m[0]) == command && seen++ == skip)
                break;
            ++index;
        }
        const auto bad = plugDevice(4, 0x20);
        sim::forceStatus(bad.id, 9, 1, index);
        QCOMPARE(bad.device->program(usb, main, mjpeg, edid), 9);
        // The failing command is the last one received, so no later part was started and register
        // 4 was not written again.
        QCOMPARE(int(received(bad.id).size()), index + 1);
        QCOMPARE(Told::last().text, message);
        QCOMPARE(sim::registerValue(bad.id, 0x04) & 0x80, 0x80);
    }

    void readBackSizes_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("status");

        QTest::newRow("USB controller") << 4 << 0x20 << "usb" << 0x30000 << 0 << "Reading USB Controller...";
        // A read of the main area starts at the image, 0x100 bytes behind the header. On code 0x20
        // it covers the 29 sectors that are erased for it, and 0x030100 + 0x1CFF00 ends at
        // 0x200000, where the MJPEG area starts.
        QTest::newRow("main on code 0x20") << 4 << 0x20 << "main" << 0x1CFF00 << 0x030100 << "Reading Video Processor...";
        // On the smaller layouts the read is 0xAFF00 bytes long and ends at 0x0E0000, while
        // programming accepts images of up to 0x9FF00 bytes.
        QTest::newRow("main on code 0x10") << 4 << 0x10 << "main" << 0xAFF00 << 0x030100 << "Reading Video Processor...";
        QTest::newRow("MJPEG on code 0x20") << 4 << 0x20 << "mjpeg" << 0x1CFF00 << 0x200100 << "Reading Video Processor...";
        QTest::newRow("MJPEG on code 0x10") << 4 << 0x10 << "mjpeg" << 0xAFF00 << 0x100100 << "Reading Video Processor...";
        QTest::newRow("MJPEG on code 0x00") << 4 << 0x00 << "mjpeg" << 0xAFF00 << 0x100100 << "Reading Video Processor...";
        QTest::newRow("EDID on code 0x20") << 4 << 0x20 << "edid" << 256 << 0x3FEF00 << "Reading EDID";
        QTest::newRow("EDID on code 0x10") << 4 << 0x10 << "edid" << 256 << 0x0FEF00 << "Reading EDID";
        // Product 26 keeps its own EDID address with code 0x10; just the code 0x20 would move it
        // to 0x3FEF00.
        QTest::newRow("EDID on product 26 without 0x20") << 26 << 0x10 << "edid" << 256 << 0x1E0000 << "Reading EDID";
        QTest::newRow("configuration block") << 15 << 0x00 << "config" << 256 << 0x1F1000 << "";
        QTest::newRow("flash on code 0x20") << 4 << 0x20 << "flash" << 0x400000 << 0 << "Reading flash...";
        // The size of a dump depends on both code and product: 4 MiB with code 0x20, and for
        // product 4 2 MiB with 0x10 but 1 MiB with 0x08 or 0x00. The products in the loop below
        // give 2 MiB even with code 0x00.
        QTest::newRow("flash of product 4 on code 0x10") << 4 << 0x10 << "flash" << 0x200000 << 0 << "Reading flash...";
        QTest::newRow("flash of product 4 on code 0x08") << 4 << 0x08 << "flash" << 0x100000 << 0 << "Reading flash...";
        QTest::newRow("flash of product 4 on code 0x00") << 4 << 0x00 << "flash" << 0x100000 << 0 << "Reading flash...";
        for (int product : {12, 13, 14, 15, 20, 24, 26, 27, 31})
            QTest::newRow(qPrintable(QStringLiteral("flash of product %1").arg(product)))
                << product << 0x00 << "flash" << 0x200000 << 0 << "Reading flash...";
    }

    // Resized read-backs, stopped by a failing answer after three chunks: the size, the start
    // address and the bytes read until then tell where the read went.
    void readBackSizes()
    {
        QFETCH(int, product);
        QFETCH(int, code);
        QFETCH(QString, operation);
        QFETCH(int, size);
        QFETCH(int, start);
        QFETCH(QString, status);

        VirtualClock clock;
        const auto [id, device] = plugDevice(product, code);
        // Three read chunks of a known pattern, 177 bytes, are put at the expected start address.
        // If the read began elsewhere, the buffer would not begin with them.
        const QByteArray marks = pattern(3 * 59, 9);
        std::vector<uint8_t> bytes(marks.begin(), marks.end());
        sim::setFlashContents(id, uint32_t(start), bytes);

        // The hardware code is read once before the first flash read, where it matters: for the
        // layout, or for the bound when the range reaches past the end of the smaller layouts.
        const int before = operation == "usb" || operation == "config" ? 0 : 1;
        // Lets the read of the hardware code, where there is one, and three flash reads pass and
        // fails the fourth. A dump of 4 MiB is thus decided after 177 bytes.
        sim::forceStatus(id, 9, 1, before + 3);
        QByteArray buffer;
        bool ok = true;
        if (operation == "usb")
            ok = device->readUsbCtrl(buffer, true);
        else if (operation == "main")
            ok = device->readVidProc(buffer, true, false);
        else if (operation == "mjpeg")
            ok = device->readVidProc(buffer, true, true);
        else if (operation == "edid")
            ok = device->readEdid(buffer, true);
        else if (operation == "config")
            ok = device->readConfig(buffer, true);
        else
            ok = device->readFlash(buffer);

        QVERIFY(!ok);
        // The buffer started empty and has the full size although the read failed early, so it is
        // resized before the first chunk, and what was read until the failure stays in it.
        QCOMPARE(buffer.size(), size);
        QCOMPARE(buffer.left(marks.size()), marks);
        const auto reads = received(id, 0x03);
        QCOMPARE(int(reads.size()), 4);
        // Bytes 2 to 5 of a read command are the address, highest first. The top one is left out
        // because the addresses here stay below 16 MiB. For 03 05 00 0F EF 00 3B the result is
        // 0x0FEF00.
        const uint32_t first = (uint32_t(uint8_t(reads[0][3])) << 16) | (uint32_t(uint8_t(reads[0][4])) << 8) | uint8_t(reads[0][5]);
        QCOMPARE(int(first), start);
        // Reading the configuration block tells the user nothing, so its row expects an empty text
        // and there may be no status to ask for.
        QCOMPARE(Told::statuses.empty() ? QString() : Told::last().text, status);
    }

    // The whole dump of a product that keeps its EDID at 0x1E0000 reaches it.
    void dumpCoversTheEdidOfTheLongAreaProducts()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(12, 0x00);
        const QByteArray edid = pattern(256, 10);
        QCOMPARE(device->program(QByteArray(), QByteArray(), QByteArray(), edid), 0);
        // Clears what programming the EDID did, so that the count below covers the dump alone.
        sim::clearFlashStats(id);
        QByteArray dump;
        QVERIFY(device->readFlash(dump));
        QCOMPARE(dump.size(), 0x200000);
        QCOMPARE(dump.mid(0x1E0000, 256), edid);
        // 0x200000 bytes are 35545 reads of up to 59 bytes. A higher number would mean that some
        // part was read twice.
        QCOMPARE(sim::flashStats(id).readCommands, chunks(0x200000, 59));
        QVERIFY(checkPasses(Told::statuses, Told::progress).isEmpty());
    }

    // A long transfer lets the GUI handle its events after every 200th chunk, with the device
    // at rest there, and reports each percentage once.
    void eventsEveryTwoHundredChunks_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("size");
        QTest::newRow("read of 1000 chunks") << false << 1000 * 59;
        // The seven extra bytes make a chunk 1001, which owes no turn to the GUI; the last one due
        // is after chunk 1000.
        QTest::newRow("read of 1000 chunks and a short one") << false << 1000 * 59 + 7;
        QTest::newRow("write of 650 chunks") << true << 650 * 56;
    }

    void eventsEveryTwoHundredChunks()
    {
        QFETCH(bool, write);
        QFETCH(int, size);
        VirtualClock clock;
        const auto [id, device] = plugDevice(4, 0x20);
        // What the device had done each time the GUI got its turn (the pump takes no context).
        static int watched;
        static bool countWrites;
        static std::vector<long>* pumpedAt;
        std::vector<long> seen;
        // The static variables outlive a row, so they are set anew each time, and before the
        // handler that uses them is installed.
        watched = id;
        countWrites = write;
        pumpedAt = &seen;
        GlobalConfig::getInstance().processEventsHandler = [] {
            // The flash statistics tell how many chunks are finished at the moment of the call,
            // which places each turn of the GUI within the transfer.
            const sim::FlashStats stats = sim::flashStats(watched);
            pumpedAt->push_back(countWrites ? stats.writeCommands : stats.readCommands);
        };
        sim::clearFlashStats(id);
        if (write) {
            QCOMPARE(device->writeEeprom(0x100000, pattern(size, 12), false), 0);
            QCOMPARE(flashBytes(id, 0x100000, uint32_t(size)), pattern(size, 12));
        } else {
            const QByteArray content = pattern(size, 12);
            sim::setFlashContents(id, 0x100000, std::vector<uint8_t>(content.begin(), content.end()));
            QByteArray buffer(size, '\0');
            QVERIFY(device->readEeprom(0x100000, buffer));
            QCOMPARE(buffer, content);
        }
        // The handler writes to a list that belongs to this function, so it has to be taken out
        // before the function ends.
        GlobalConfig::getInstance().processEventsHandler = nullptr;

        const long total = chunks(size, write ? 56 : 59);
        const sim::FlashStats stats = sim::flashStats(id);
        QCOMPARE(write ? stats.writeCommands : stats.readCommands, total);
        // Pumps while a chunk takes long may come on top; these are the ones owed in any case.
        for (long at = 200; at <= total; at += 200)
            QVERIFY2(std::find(seen.begin(), seen.end(), at) != seen.end(), qPrintable(QStringLiteral("no events after chunk %1").arg(at)));
        // All rows have far more than 100 chunks, so every percentage from 0 to 100 occurs, and it
        // is reported once even though many chunks share it.
        QCOMPARE(Told::progress.size(), size_t(101));
        QVERIFY(checkPasses(Told::statuses, Told::progress).isEmpty());
    }

    void readEeprom_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArrayList>("messages");
        // Reading nothing succeeds without a command, unlike writing nothing, which gives the
        // result 1.
        QTest::newRow("nothing") << 0 << QByteArrayList{};
        // Each request names its own address and count: 3B is 59 bytes, and the second one starts
        // 0x3B further on. In the next row the byte that is left over is asked for with a count of
        // 01.
        QTest::newRow("118 bytes") << 118 << QByteArrayList{h("03 05 00 0F EF 00 3B"), h("03 05 00 0F EF 3B 3B")};
        QTest::newRow("60 bytes") << 60 << QByteArrayList{h("03 05 00 0F EF 00 3B"), h("03 05 00 0F EF 3B 01")};
    }

    void readEeprom()
    {
        QFETCH(int, size);
        QFETCH(QByteArrayList, messages);
        VirtualClock clock;
        const auto [id, device] = plugDevice(4, 0x10);
        const QByteArray content = pattern(size, 11);
        sim::setFlashContents(id, 0x0FEF00, std::vector<uint8_t>(content.begin(), content.end()));
        // The size of this buffer is the number of bytes to read; the method has no separate
        // argument for it.
        QByteArray buffer(size, '\0');
        QVERIFY(device->readEeprom(0x0FEF00, buffer));
        QCOMPARE(buffer, content);
        const QString mismatch = checkReceived(id, messages);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void videoProcessorReadRefusedOnCode08()
    {
        VirtualClock clock;
        const auto [id, device] = plugDevice(24, 0x08);
        // The marked buffer shows that a refused read neither fills nor resizes it, although both
        // calls ask for resizing.
        QByteArray buffer(100, '\x01');
        QVERIFY(!device->readVidProc(buffer, true, false));
        QVERIFY(!device->readVidProc(buffer, true, true));
        QCOMPARE(buffer, QByteArray(100, '\x01'));
        // Each call reads the hardware code once and stops there. The code is asked for again by
        // the second call instead of being remembered from the first.
        const QString mismatch = checkReceived(id, {h("09 01 02"), h("09 01 02")});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QVERIFY(Told::statuses.empty());
    }
};

// A core application without a GUI is enough here, as the test puts its own handler in place where
// the GUI would process events.
QTEST_GUILESS_MAIN(TestFlash)
#include "tst_flash.moc"
