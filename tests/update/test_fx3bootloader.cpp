// The USB boot download against a recording boot-mode chip: how the image is cut into
// requests, the checksum stop, and malformed images refused before anything is sent.
#include "platform/usbboot.h"
#include "sim/fakeusbboot.h"
#include "update/fx3bootloader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <vector>

using quorvex::sim::FakeUsbBoot;

namespace {

// bootImage stores the length as data.size() / 4 but appends all the bytes, so a size that is not
// a multiple of four would shift every header behind it.
struct Section {
    uint32_t address;
    QByteArray data; // a whole number of words
};

// Lowest byte first whatever the host's byte order: 0x40012345 is appended as 45 23 01 40.
void putU32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char(v >> (8 * i)));
}

// Adds little-endian words modulo 2^32, relying on the defined wrap of unsigned arithmetic. The
// quint8 casts keep bytes from 0x80 up from being sign-extended where char is signed.
uint32_t sumWords(const QByteArray& data)
{
    uint32_t sum = 0;
    for (qsizetype i = 0; i + 4 <= data.size(); i += 4)
        sum += uint32_t(quint8(data[i])) | uint32_t(quint8(data[i + 1])) << 8 | uint32_t(quint8(data[i + 2])) << 16
            | uint32_t(quint8(data[i + 3])) << 24;
    return sum;
}

// A boot image as the chip's tool chain writes it; checksumFlip spoils the stored checksum.
QByteArray bootImage(const std::vector<Section>& sections, uint32_t entry, uint32_t checksumFlip = 0)
{
    QByteArray out("CY\x1C\xB0", 4);
    uint32_t checksum = 0;
    for (const Section& s : sections) {
        putU32(out, uint32_t(s.data.size() / 4));
        putU32(out, s.address);
        out += s.data;
        // The checksum covers section data alone; lengths, addresses and the entry word stay
        // outside it.
        checksum += sumWords(s.data);
    }
    // A length of zero ends the section list, and the word after it is then the entry address
    // instead of a load address.
    putU32(out, 0);
    putU32(out, entry);
    putU32(out, checksum ^ checksumFlip);
    return out;
}

// A repeatable pattern: seed 1 gives 31, 44, 57 and so on. It repeats after 256 bytes, so equally
// long chunks of one section look alike and the address checks in chunking tell them apart.
QByteArray bytes(qsizetype size, int seed)
{
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((seed * 31 + i * 13) & 0xFF);
    return data;
}

// Collects what the download writes to one of the standard streams.
class StreamCapture {
public:
    // Redirects the file descriptor, not the FILE object, so output is caught however it is
    // written. The flush comes first, or text buffered earlier would end up in the capture.
    explicit StreamCapture(std::FILE* stream)
        : stream_(stream)
        , fd_(::fileno(stream))
    {
        std::fflush(stream_);
        saved_ = ::dup(fd_);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), fd_);
    }
    // A failing QCOMPARE returns from the test early; the destructor still gives the stream back.
    ~StreamCapture() { release(); }
    // Ends the capture: the stream is restored before the text is returned, and later output is
    // not collected. A second call returns the same text.
    QByteArray text()
    {
        release();
        return text_;
    }

private:
    void release()
    {
        // A negative saved_ means the stream is already restored, so text() followed by the
        // destructor closes nothing twice.
        if (saved_ < 0)
            return;
        // Pushes out what is still buffered while the descriptor points at the temporary file;
        // after the dup2 it would reach the real stream.
        std::fflush(stream_);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
        // The duplicated descriptor shares its file position with file_, which therefore stands
        // behind the last byte written.
        std::rewind(file_);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text_.append(buffer, qsizetype(n));
        std::fclose(file_);
    }
    std::FILE* stream_;
    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
    QByteArray text_;
};

struct StderrCapture : StreamCapture {
    StderrCapture()
        : StreamCapture(stderr)
    {
    }
};

} // namespace

// Each test writes an image file, creates the FakeUsbBoot before calling openUsbBoot, runs the
// download and then reads the recorded requests back from the chip.
class TestFx3Bootloader : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(dir_.isValid()); }
    void chunking_data();
    void chunking();
    void wrappingChecksumStartsTheChip();
    void checksumMismatchStopsBeforeTheJump();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void failedTransferStopsTheDownload();
    void jumpErrorIsIgnored_data();
    void jumpErrorIsIgnored();
    void largestFileIsAccepted();

private:
    // The counter gives each call its own file, so a test can write several images. Failure ends
    // the program through qFatal, because QVERIFY returns without a value and cannot be used here.
    // The file is closed on return, before the download reads it.
    QString write(const QByteArray& content)
    {
        const QString path = dir_.filePath(QStringLiteral("image%1.img").arg(++files_));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    QTemporaryDir dir_;
    int files_ = 0;
};

// Sections are cut into pieces of at most 2048 bytes, each 0x800 above the last: 5000 bytes become
// 2048 + 2048 + 904. A section of exactly 2048 bytes must not be followed by an empty request.
void TestFx3Bootloader::chunking_data()
{
    QTest::addColumn<uint32_t>("address");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<uint32_t>>("chunkAddresses");
    QTest::addColumn<QList<int>>("chunkSizes");

    QTest::newRow("1250 words") << 0x40000000u << 5000 << QList<uint32_t>{0x40000000, 0x40000800, 0x40001000}
                                << QList<int>{2048, 2048, 904};
    QTest::newRow("exactly one chunk") << 0x100u << 2048 << QList<uint32_t>{0x100} << QList<int>{2048};
    QTest::newRow("one word") << 0x10u << 4 << QList<uint32_t>{0x10} << QList<int>{4};
    // 0x4003FC00 + 0x800 is 0x40040400, so the carry must reach the upper address half: 0x4003
    // becomes 0x4004 while the lower half goes from 0xFC00 to 0x0400.
    QTest::newRow("second chunk beyond a 64 KiB boundary") << 0x4003FC00u << 4096
                                                           << QList<uint32_t>{0x4003FC00, 0x40040400} << QList<int>{2048, 2048};
}

void TestFx3Bootloader::chunking()
{
    QFETCH(uint32_t, address);
    QFETCH(int, size);
    QFETCH(QList<uint32_t>, chunkAddresses);
    QFETCH(QList<int>, chunkSizes);

    const QByteArray data = bytes(size, 1);
    const QByteArray second = bytes(8, 2);
    const QString path = write(bootImage({{address, data}, {0x50000000, second}}, 0x40012345));

    FakeUsbBoot chip;
    auto usb = openUsbBoot(nullptr, kFx3BootVendorId, kFx3BootProductId);
    QVERIFY(usb);
    QCOMPARE(fx3_usbboot_download(*usb, path.toUtf8().constData()), Fx3BootResult::Started);

    const auto requests = chip.requests();
    // Two more than the first section's chunks: one for the 8-byte second section and one for the
    // jump. Checking the count first keeps the indexing below in range.
    QCOMPARE(requests.size(), size_t(chunkAddresses.size() + 2));
    for (qsizetype i = 0; i < chunkAddresses.size(); ++i) {
        const auto& r = requests[size_t(i)];
        QCOMPARE(r.requestType, uint8_t(0x40));
        QCOMPARE(r.request, uint8_t(0xA0));
        QCOMPARE(r.timeoutMs, 5000u);
        // The 32-bit address travels in two halves: 0x40000800 gives value 0x0800 and index
        // 0x4000.
        QCOMPARE(r.value, uint16_t(chunkAddresses[i] & 0xFFFF));
        QCOMPARE(r.index, uint16_t(chunkAddresses[i] >> 16));
        QCOMPARE(int(r.length), chunkSizes[i]);
        QCOMPARE(r.data.size(), chunkSizes[i]);
    }
    QCOMPARE(chip.ram(address, size_t(size)), data);
    QCOMPARE(chip.ram(0x50000000, 8), second);
    // The jump: entry address halves, no data.
    const auto& jump = requests.back();
    QCOMPARE(jump.value, uint16_t(0x2345));
    QCOMPARE(jump.index, uint16_t(0x4001));
    QCOMPARE(jump.length, uint16_t(0));
    QVERIFY(jump.data.isEmpty());
    QCOMPARE(chip.startedAt(), std::optional<uint32_t>(0x40012345));
}

void TestFx3Bootloader::wrappingChecksumStartsTheChip()
{
    // 0xFFFFFFFF + 0x00000002 wraps to 1.
    const QByteArray data("\xFF\xFF\xFF\xFF\x02\x00\x00\x00", 8);
    QByteArray image = bootImage({{0x100, data}}, 0x100);
    // Confirms that the helper's own sum wrapped before the download is judged by it. The explicit
    // lengths keep the zero bytes in the arrays.
    QCOMPARE(image.right(4), QByteArray("\x01\x00\x00\x00", 4));
    FakeUsbBoot chip;
    auto usb = openUsbBoot(nullptr, kFx3BootVendorId, kFx3BootProductId);
    QCOMPARE(fx3_usbboot_download(*usb, write(image).toUtf8().constData()), Fx3BootResult::Started);
    QVERIFY(chip.startedAt());
}

// The sum is judged after the data has been sent, so a mismatch leaves RAM written but the chip
// not started. Flipping one bit with 0x100 makes the stored sum differ for certain.
void TestFx3Bootloader::checksumMismatchStopsBeforeTheJump()
{
    const QByteArray a = bytes(3000, 3), b = bytes(400, 4);
    const QString path = write(bootImage({{0x1000, a}, {0x8000, b}}, 0x1000, 0x00000100));
    FakeUsbBoot chip;
    auto usb = openUsbBoot(nullptr, kFx3BootVendorId, kFx3BootProductId);
    StderrCapture err;
    QCOMPARE(fx3_usbboot_download(*usb, path.toUtf8().constData()), Fx3BootResult::ChecksumError);
    QVERIFY(err.text().contains("Error: Checksum error in firmware binary\n"));
    // Every data section went out, the jump did not.
    const auto requests = chip.requests();
    // 3000 bytes take two requests and 400 bytes take one. A jump would have length zero, which
    // the loop rules out.
    QCOMPARE(requests.size(), size_t(3));
    for (const auto& r : requests)
        QVERIFY(r.length > 0);
    QVERIFY(!chip.startedAt());
}

void TestFx3Bootloader::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("message");

    const QByteArray good = bootImage({{0x100, bytes(64, 5)}}, 0x100);
    // Changes one byte in a copy of the good image, so that byte is the sole reason for a refusal.
    const auto with = [&good](int at, char c) {
        QByteArray b = good;
        b[at] = c;
        return b;
    };
    QByteArray truncatedHeader("CY\x00\xB0", 4);
    truncatedHeader += QByteArray("\x01\x00\x00\x00\x00", 5);
    QByteArray overlong("CY\x00\xB0", 4);
    putU32(overlong, 3); // three words announced, two present
    putU32(overlong, 0x100);
    overlong += bytes(8, 6);
    QByteArray hugeLength("CY\x00\xB0", 4);
    // Four times 0xFFFFFFFF keeps 0xFFFFFFFC in 32 bits. Added to the data offset 12, that gives
    // 8, an end that would seem to lie inside the file.
    putU32(hugeLength, 0xFFFFFFFF); // wraps to a small byte count in 32 bits
    putU32(hugeLength, 0x100);
    hugeLength += bytes(16, 7);
    // Drops the 12 bytes of end marker, entry and checksum, then announces 400 bytes and supplies
    // 40. The intact first section must not be sent either.
    QByteArray secondTruncated = good.left(good.size() - 12); // first section intact
    putU32(secondTruncated, 100);
    putU32(secondTruncated, 0x2000);
    secondTruncated += bytes(40, 8);
    QByteArray noChecksum = good.left(good.size() - 4);
    QByteArray ramWrap("CY\x00\xB0", 4);
    putU32(ramWrap, 0x80);
    // 0x200 bytes from 0xFFFFFF00 end at 0x100000100, above the 32-bit range. Lengths and checksum
    // are right, so the address range alone can cause the refusal.
    putU32(ramWrap, 0xFFFFFF00);
    ramWrap += bytes(0x200, 9);
    putU32(ramWrap, 0);
    putU32(ramWrap, 0);
    putU32(ramWrap, sumWords(ramWrap.mid(12, 0x200)));

    const QByteArray bounds = "runs past the end of the image";
    QTest::newRow("no CY") << with(0, 'C').replace(1, 1, "X") << QByteArray("Error: Image does not have 'CY' at start.\n");
    QTest::newRow("one byte") << QByteArray("C") << QByteArray("Error: Image does not have 'CY' at start.\n");
    QTest::newRow("not executable") << with(2, '\x01') << QByteArray("Error: Image does not contain executable code\n");
    QTest::newRow("not a checksummed image") << with(3, '\xB2') << QByteArray("Error: Not a normal FW binary with checksum\n");
    QTest::newRow("section header cut short") << truncatedHeader << bounds;
    QTest::newRow("section longer than the file") << overlong << bounds;
    QTest::newRow("length that wraps 32 bits") << hugeLength << bounds;
    QTest::newRow("later section cut short") << secondTruncated << bounds;
    QTest::newRow("checksum word missing") << noChecksum << bounds;
    QTest::newRow("section past the top of RAM") << ramWrap << bounds;
    // The valid image is padded with zeros to one byte over the limit; largestFileIsAccepted
    // covers the limit itself.
    QTest::newRow("file above 0x80000 bytes") << good + QByteArray(0x80001 - good.size(), '\0')
                                              << QByteArray("Error: File size exceeds maximum firmware image size\n");
}

void TestFx3Bootloader::refusedBeforeAnythingIsSent()
{
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, message);
    const QString path = write(image);
    FakeUsbBoot chip;
    auto usb = openUsbBoot(nullptr, kFx3BootVendorId, kFx3BootProductId);
    StderrCapture err;
    QCOMPARE(fx3_usbboot_download(*usb, path.toUtf8().constData()), Fx3BootResult::Refused);
    const QByteArray text = err.text();
    QVERIFY2(text.contains(message), text.constData());
    QVERIFY(text.contains("Error: Failed to read firmware file " + path.toUtf8() + "\n"));
    QCOMPARE(chip.requests().size(), size_t(0));
}

void TestFx3Bootloader::failedTransferStopsTheDownload()
{
    const QString path = write(bootImage({{0x1000, bytes(5000, 10)}, {0x9000, bytes(64, 11)}}, 0x1000));
    FakeUsbBoot chip;
    // Requests count from zero. Taking 1000 of 2048 bytes is a failure, so the third chunk, the
    // second section and the jump are never sent.
    chip.answerRequestWith(1, 1000); // the second chunk is taken only in part
    auto usb = openUsbBoot(nullptr, kFx3BootVendorId, kFx3BootProductId);
    StderrCapture err;
    QCOMPARE(fx3_usbboot_download(*usb, path.toUtf8().constData()), Fx3BootResult::TransferFailed);
    QCOMPARE(err.text(), QByteArray("Error: Vendor write to FX3 RAM failed\nError: Failed to download data to FX3 RAM\n"));
    QCOMPARE(chip.requests().size(), size_t(2));
    QVERIFY(!chip.startedAt());
}

// Started is expected in each row; a negative jump result only adds an Info line, on stdout and
// not on stderr.
void TestFx3Bootloader::jumpErrorIsIgnored_data()
{
    QTest::addColumn<int>("jumpResult");
    QTest::addColumn<QByteArray>("printed");
    QTest::newRow("jump answered") << 0 << QByteArray();
    QTest::newRow("the chip left the bus as it jumped") << -4 << QByteArray("Info: Ignored error in control transfer: -4\n");
    QTest::newRow("no answer to the jump") << -7 << QByteArray("Info: Ignored error in control transfer: -7\n");
}

void TestFx3Bootloader::jumpErrorIsIgnored()
{
    QFETCH(int, jumpResult);
    QFETCH(QByteArray, printed);
    const QString path = write(bootImage({{0x1000, bytes(16, 12)}}, 0x1000));
    FakeUsbBoot chip;
    chip.setJumpResult(jumpResult);
    auto usb = openUsbBoot(nullptr, kFx3BootVendorId, kFx3BootProductId);
    StreamCapture out(stdout);
    StderrCapture err;
    QCOMPARE(fx3_usbboot_download(*usb, path.toUtf8().constData()), Fx3BootResult::Started);
    QCOMPARE(out.text(), printed);
    QCOMPARE(err.text(), QByteArray());
    QCOMPARE(chip.startedAt(), std::optional<uint32_t>(0x1000));
}

void TestFx3Bootloader::largestFileIsAccepted()
{
    // One section that fills the file to exactly 0x80000 bytes with its end marker.
    const int dataSize = 0x80000 - 4 - 8 - 12;
    const QByteArray image = bootImage({{0x40000000, bytes(dataSize, 13)}}, 0x40000000);
    QCOMPARE(image.size(), 0x80000);
    FakeUsbBoot chip;
    auto usb = openUsbBoot(nullptr, kFx3BootVendorId, kFx3BootProductId);
    QCOMPARE(fx3_usbboot_download(*usb, write(image).toUtf8().constData()), Fx3BootResult::Started);
    // Rounds up: 524264 bytes need 256 chunks, the last of 2024 bytes, and the jump makes 257
    // requests.
    QCOMPARE(chip.requests().size(), size_t((dataSize + 2047) / 2048 + 1));

    // Only the signature and the type: nothing to send and no jump.
    FakeUsbBoot empty;
    auto usb2 = openUsbBoot(nullptr, kFx3BootVendorId, kFx3BootProductId);
    // A file that ends where a section header could start is not refused as cut short; it has its
    // own result, NoEntryPoint.
    QCOMPARE(fx3_usbboot_download(*usb2, write(QByteArray("CY\x00\xB0", 4)).toUtf8().constData()), Fx3BootResult::NoEntryPoint);
    QCOMPARE(empty.requests().size(), size_t(0));
}

QTEST_GUILESS_MAIN(TestFx3Bootloader)
#include "test_fx3bootloader.moc"
