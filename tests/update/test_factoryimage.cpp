// Factory single images laid out from a package folder: exact header bytes, erased gaps,
// total size, and parts that do not fit their place refused without writing anything.
#include "device/quorvexproduct.h"
#include "outputcapture.h"
#include "testfiles.h"
#include "update/factoryimage.h"
#include "update/quorvexupdatepackage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

using quorvex::test::bytesReadSoFar;
using quorvex::test::readAll;
using quorvex::test::writeFile;

namespace {

// Distinct, non-0xFF content so that misplaced bytes show.
QByteArray pattern(qsizetype size, char seed)
{
    // Each byte is (seed + 7i) mod 251, so it lies in 0 to 250 and can't pass for an erased 0xFF.
    // With seed 1 the bytes run 1, 8, 15 and repeat after 251. Parts made with different seeds
    // differ at every offset, so swapped parts show too.
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((seed + i * 7) % 251);
    return data;
}

// Checks the half-open range from `from` up to but not including `to`; an empty range passes. The
// index is used as it is, so callers compare the image's size first.
bool allErased(const QByteArray& image, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        if (quint8(image[i]) != 0xFF)
            return false;
    }
    return true;
}

// Compared with the whole captured output, so the text must match to the last newline and nothing
// else may be printed.
const QByteArray kCouldNotRead =
    "could not read a file to gather data while trying to generate single binary factory programmation file\n";
const QByteArray kCouldNotWrite = "could not write single binary factory programmation file\n";

// What a generator writes to the standard output while it runs, and its result.
struct Run {
    // Empty when the generator refused or failed, else the full path of the image it wrote.
    QString path;
    QByteArray output;
};

// The capture must exist before the generator runs, and its text is taken before the capture goes
// out of scope.
Run runCapturingOutput(const std::function<QString()>& generator)
{
    quorvex::test::OutputCapture output;
    Run run;
    run.path = generator();
    run.output = output.take();
    return run;
}

Run run2MiB(const QUORVEXUpdatePackage& p)
{
    return runCapturingOutput([&] { return singleBinGenerator_castrun_brimolt_fendral(p); });
}

Run runS7(const QUORVEXUpdatePackage& p)
{
    return runCapturingOutput([&] { return singleBinGenerator_spartan7(p); });
}

// A package folder that lives as long as the fixture. Parts left unnamed keep an empty member,
// which is how a test leaves one out.
struct Fixture {
    QTemporaryDir dir;
    QUORVEXUpdatePackage package;
    Fixture() { package.packageDir = dir.path(); }
    void add(QString& member, const char* name, const QByteArray& content)
    {
        // The member gets the bare name, relative to the package folder. Adding again under
        // another name repoints the member and leaves the earlier file in the folder, no longer
        // named.
        member = QString::fromLatin1(name);
        QVERIFY(writeFile(dir.filePath(member), content));
    }
};

} // namespace

// Qt Test finds the slots by name: a slot ending in _data fills the table once, then the slot
// without the suffix runs once for each row.
class TestFactoryImage : public QObject {
    Q_OBJECT
private slots:
    void twoMegabyteImage();
    void spartan7ImageWithoutOptionalParts();
    void missingRequiredPartWritesNothing();
    void partLargerThanItsPlace_data();
    void partLargerThanItsPlace();
    void partThatIsNoPlainFile_data();
    void partThatIsNoPlainFile();
    void unwritableOutputIsReported();
    void productRowsCarryTheGenerators();
};

void TestFactoryImage::twoMegabyteImage()
{
    Fixture f;
    // The sizes leave a gap after most parts, and each part has its own seed. The two EDIDs have
    // the same length, so only their content can tell them apart.
    const QByteArray usb = pattern(0x1234, 1), vp = pattern(0x12345, 2), edid = pattern(256, 3), edidHd = pattern(256, 4),
                     mjpeg = pattern(0x800, 5);
    f.add(f.package.usbCtrlFile, "usb.img", usb);
    f.add(f.package.vidProcFile, "vp.bin", vp);
    f.add(f.package.edidFile, "edid.bin", edid);
    f.add(f.package.edidHdFile, "edidhd.bin", edidHd);
    f.add(f.package.mjpegFile, "mjpeg.bin", mjpeg);

    const Run run = run2MiB(f.package);
    // Success is silent: any message at all fails the test.
    QCOMPARE(run.output, QByteArray());
    const QString path = run.path;
    QCOMPARE(path, f.dir.filePath("factory_image.bin"));
    const QByteArray image = readAll(path);
    // Comes before the content checks, because allErased indexes the image without a bounds check.
    QCOMPARE(image.size(), 0x200000);

    QCOMPARE(image.mid(0, usb.size()), usb);
    QVERIFY(allErased(image, usb.size(), 0x030000));
    // Length 0x12345 little-endian, then the byte that makes the five sum to zero.
    QCOMPARE(image.mid(0x030000, 5), QByteArray("\x45\x23\x01\x00\x97", 5));
    QVERIFY(allErased(image, 0x030005, 0x030100));
    QCOMPARE(image.mid(0x030100, vp.size()), vp);
    // The data ends at 0x030100 + 0x12345 = 0x042445; from there to the first EDID nothing may be
    // written.
    QVERIFY(allErased(image, 0x030100 + vp.size(), 0x0FEF00));
    // These 256 bytes end at 0x0FF000, just where the second EDID starts, so there is no gap to
    // check between the two.
    QCOMPARE(image.mid(0x0FEF00, 256), edid);
    QCOMPARE(image.mid(0x0FF000, 256), edidHd);
    QVERIFY(allErased(image, 0x0FF100, 0x100000));
    // Length 0x800 is 00 08 00 00, and 0x08 + 0xF8 = 0x100, whose low byte is zero. The explicit
    // count of 5 is needed because the header starts with a zero byte, which would otherwise end
    // the string.
    QCOMPARE(image.mid(0x100000, 5), QByteArray("\x00\x08\x00\x00\xF8", 5));
    QVERIFY(allErased(image, 0x100005, 0x100100));
    QCOMPARE(image.mid(0x100100, mjpeg.size()), mjpeg);
    QVERIFY(allErased(image, 0x100100 + mjpeg.size(), 0x200000));
}

void TestFactoryImage::spartan7ImageWithoutOptionalParts()
{
    Fixture f;
    // Two parts fill their places exactly: 0x30000 reaches the header, and 0x030100 + 0x1CFF00 =
    // 0x200000 reaches the MJPEG area. An off-by-one in the fit check would refuse them.
    const QByteArray usb = pattern(0x30000, 6), vp = pattern(0x1CFF00, 7), edid = pattern(256, 8);
    f.add(f.package.usbCtrlFile, "usb.img", usb);
    f.add(f.package.vidProcS7File, "vp_s7.bin", vp);
    f.add(f.package.edidFile, "edid.bin", edid);

    const QString path = singleBinGenerator_spartan7(f.package);
    QCOMPARE(path, f.dir.filePath("factory_image_s7.bin"));
    const QByteArray image = readAll(path);
    QCOMPARE(image.size(), 0x400000);
    QCOMPARE(image.mid(0, usb.size()), usb);
    // Length 0x1CFF00 little-endian; 0xFF + 0x1C + 0xE5 = 0x200, so here the sum carries past one
    // byte twice and its low byte is still zero.
    QCOMPARE(image.mid(0x030000, 5), QByteArray("\x00\xFF\x1C\x00\xE5", 5));
    QCOMPARE(image.mid(0x030100, vp.size()), vp);
    // No MJPEG named: its area stays erased up to the EDID; no second EDID: erased to the end.
    QVERIFY(allErased(image, 0x200000, 0x3FEF00));
    QCOMPARE(image.mid(0x3FEF00, 256), edid);
    QVERIFY(allErased(image, 0x3FF000, 0x400000));
}

void TestFactoryImage::missingRequiredPartWritesNothing()
{
    Fixture f;
    // The 16-byte parts fit their places, so a refusal can't come from their size.
    f.add(f.package.usbCtrlFile, "usb.img", pattern(16, 1));
    f.add(f.package.vidProcFile, "vp.bin", pattern(16, 2));
    f.add(f.package.edidFile, "edid.bin", pattern(16, 3));
    f.add(f.package.edidHdFile, "edidhd.bin", pattern(16, 4));
    // No MJPEG file for the 2 MiB image; for the S7 image a named EDID that is empty.
    Run run = run2MiB(f.package);
    QCOMPARE(run.path, QString());
    QCOMPARE(run.output, kCouldNotRead);
    QVERIFY(!QFile::exists(f.dir.filePath("factory_image.bin")));

    f.add(f.package.vidProcS7File, "vp_s7.bin", pattern(16, 5));
    // A part with no name may be left out of the S7 image, but one that is named must have
    // content.
    f.add(f.package.edidFile, "empty.bin", QByteArray());
    run = runS7(f.package);
    QCOMPARE(run.path, QString());
    QCOMPARE(run.output, kCouldNotRead);
    QVERIFY(!QFile::exists(f.dir.filePath("factory_image_s7.bin")));

    // A name that would leave the package folder reads as nothing, even when a file is there.
    QVERIFY(writeFile(QDir(f.dir.path()).filePath("../outside-edid.bin"), pattern(256, 6)));
    // The file is 256 bytes, the exact size of the EDID's place, so only its location can be the
    // reason for the refusal.
    f.package.edidFile = "../outside-edid.bin";
    run = runS7(f.package);
    QCOMPARE(run.path, QString());
    QCOMPARE(run.output, kCouldNotRead);
    // It lies beside the temporary folder, so the folder's own clean-up would not remove it.
    QFile::remove(QDir(f.dir.path()).filePath("../outside-edid.bin"));
}

void TestFactoryImage::partLargerThanItsPlace_data()
{
    QTest::addColumn<bool>("s7");
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("written");
    // The limit the refusal message must quote; rows that are written don't use it.
    QTest::addColumn<int>("capacity");

    // Each place reaches up to the next part's offset; a headed area's data starts 0x100 in.
    QTest::newRow("USB controller fills 0x30000") << false << "usb" << 0x30000 << true << (0x30000);
    QTest::newRow("USB controller one byte over") << false << "usb" << 0x30001 << false << (0x30000);
    // 0x0FEF00 - 0x030100 = 0xCEE00 bytes: the 0x100 kept for the header doesn't count as room for
    // data.
    QTest::newRow("video processor fills its place") << false << "vp" << 0x0FEF00 - 0x030100 << true << (0x0FEF00 - 0x030100);
    QTest::newRow("video processor one byte over") << false << "vp" << 0x0FEF00 - 0x030100 + 1 << false << (0x0FEF00 - 0x030100);
    // The first EDID has only the 0x100 bytes from 0x0FEF00 to 0x0FF000, while the second has the
    // 0x1000 up to the next area.
    QTest::newRow("EDID 257 bytes") << false << "edid" << 257 << false << (0x100);
    QTest::newRow("second EDID fills its 4 KiB") << false << "edidhd" << 0x1000 << true << (0x1000);
    QTest::newRow("MJPEG fills to the end") << false << "mjpeg" << 0x200000 - 0x100100 << true << (0x200000 - 0x100100);
    QTest::newRow("MJPEG one byte past the end") << false << "mjpeg" << 0x200000 - 0x100100 + 1 << false << (0x200000 - 0x100100);
    QTest::newRow("S7 video processor one byte over") << true << "vp" << 0x200000 - 0x030100 + 1 << false << (0x200000 - 0x030100);
    // In the S7 image the MJPEG area ends at the first EDID, not at the end of the image, which
    // leaves 0x3FEF00 - 0x200100 = 0x1FEE00 bytes.
    QTest::newRow("S7 MJPEG one byte over") << true << "mjpeg" << 0x3FEF00 - 0x200100 + 1 << false << (0x3FEF00 - 0x200100);
    QTest::newRow("S7 second EDID fills to the end") << true << "edidhd" << 0x1000 << true << (0x1000);
    QTest::newRow("S7 second EDID one byte past the end") << true << "edidhd" << 0x1001 << false << (0x1000);
}

void TestFactoryImage::partLargerThanItsPlace()
{
    QFETCH(bool, s7);
    QFETCH(QString, part);
    QFETCH(int, size);
    QFETCH(bool, written);
    QFETCH(int, capacity);

    Fixture f;
    // Only the part under test takes the row's size; the others get a small one that fits. Whole
    // names are compared, so "edid" doesn't match "edidhd".
    const auto sized = [&](const char* name, qsizetype normal) { return pattern(part == name ? size : normal, 9); };
    // An oversize part is made far larger (sparse), so that reading it would show.
    const auto grow = [&](const char* name) {
        if (!written) {
            // Opened without truncating, then extended: the resize replaces the row's size with
            // 512 MiB, while rows that are written keep their exact size.
            QFile file(f.dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(qint64(512) * 1024 * 1024));
        }
    };
    f.add(f.package.usbCtrlFile, "usb.img", sized("usb", 64));
    f.add(s7 ? f.package.vidProcS7File : f.package.vidProcFile, "vp.bin", sized("vp", 64));
    f.add(s7 ? f.package.mjpegS7File : f.package.mjpegFile, "mjpeg.bin", sized("mjpeg", 64));
    f.add(f.package.edidFile, "edid.bin", sized("edid", 256));
    f.add(f.package.edidHdFile, "edidhd.bin", sized("edidhd", 256));
    grow(qPrintable(part + (part == "usb" ? ".img" : ".bin")));

    // The counter is a running total, so only the difference around the generator's run counts. It
    // is taken again before the test looks at the image.
    const qint64 readBefore = bytesReadSoFar();
    const Run run = s7 ? runS7(f.package) : run2MiB(f.package);
    const qint64 read = bytesReadSoFar() - readBefore;
    const QString path = run.path;
    QCOMPARE(!path.isEmpty(), written);
    // A part that cannot fit is refused before a byte of it is read.
    QVERIFY2(read < 0x400000, qPrintable(QString::number(read)));
    const QString partName = part + (part == "usb" ? ".img" : ".bin");
    // The message gives the bare file name and the capacity in decimal: the USB controller's
    // 0x30000 appears as 196608.
    QCOMPARE(run.output, written ? QByteArray()
                                 : QStringLiteral("firmware file %1 does not fit its %2 bytes in the single binary factory "
                                                  "programmation file\n")
                                       .arg(partName)
                                       .arg(capacity)
                                       .toLocal8Bit());
    const QString name = s7 ? "factory_image_s7.bin" : "factory_image.bin";
    // A refused part must leave no image behind, not even a partial one.
    QCOMPARE(QFile::exists(f.dir.filePath(name)), written);
    if (written)
        QCOMPARE(QFileInfo(path).size(), s7 ? 0x400000 : 0x200000);
}

void TestFactoryImage::partThatIsNoPlainFile_data()
{
    QTest::addColumn<bool>("fifo"); // else a link to a file beside the folder
    QTest::addColumn<bool>("s7");
    QTest::newRow("2 MiB image, USB controller image is a link") << false << false;
    QTest::newRow("S7 image, USB controller image is a link") << false << true;
    QTest::newRow("2 MiB image, video processor image is a FIFO") << true << false;
    QTest::newRow("S7 image, video processor image is a FIFO") << true << true;
}

void TestFactoryImage::partThatIsNoPlainFile()
{
    QFETCH(bool, fifo);
    QFETCH(bool, s7);

    Fixture f;
    // All parts start as valid plain files and one is replaced below, so the refusal can only come
    // from that one.
    f.add(f.package.usbCtrlFile, "usb.img", pattern(64, 1));
    f.add(s7 ? f.package.vidProcS7File : f.package.vidProcFile, "vp.bin", pattern(64, 2));
    f.add(f.package.mjpegFile, "mjpeg.bin", pattern(64, 3));
    f.add(f.package.edidFile, "edid.bin", pattern(256, 4));
    f.add(f.package.edidHdFile, "edidhd.bin", pattern(256, 5));

    QTemporaryDir outside;
    // Stays -1 in the link rows, which have no pipe to read back or close.
    int fifoEnd = -1;
    const QByteArray waiting = "bytes nobody may take";
    if (fifo) {
        const QByteArray path = QFile::encodeName(f.dir.filePath("vp.bin"));
        // mkfifo fails on a path that exists, so the plain file has to go first.
        QVERIFY(QFile::remove(f.dir.filePath("vp.bin")));
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        // Both ends in one descriptor: opening never blocks and the bytes stay in the pipe.
        fifoEnd = ::open(path.constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(fifoEnd >= 0);
        QCOMPARE(::write(fifoEnd, waiting.constData(), size_t(waiting.size())), ssize_t(waiting.size()));
    } else {
        // The target is a readable file of the same size as the one it replaces, so the link
        // itself is the only thing to refuse.
        QVERIFY(writeFile(outside.filePath("usb.img"), pattern(64, 6)));
        QVERIFY(QFile::remove(f.dir.filePath("usb.img")));
        QVERIFY(QFile::link(outside.filePath("usb.img"), f.dir.filePath("usb.img")));
    }

    const Run run = s7 ? runS7(f.package) : run2MiB(f.package);
    QCOMPARE(run.path, QString());
    QCOMPARE(run.output, kCouldNotRead);
    QVERIFY(!QFile::exists(f.dir.filePath(s7 ? "factory_image_s7.bin" : "factory_image.bin")));
    // Reading back exactly what was put in proves that the generator took nothing from the pipe.
    // Had it emptied the pipe, this non-blocking read would fail at once instead of hanging.
    if (fifoEnd >= 0) {
        char back[64] = {};
        QCOMPARE(::read(fifoEnd, back, sizeof back), ssize_t(waiting.size()));
        QCOMPARE(QByteArray(back, int(waiting.size())), waiting);
        ::close(fifoEnd);
    }
}

void TestFactoryImage::unwritableOutputIsReported()
{
    Fixture f;
    // These two parts are enough for an S7 image, so the run gets past reading and fails only at
    // the write.
    f.add(f.package.usbCtrlFile, "usb.img", pattern(64, 1));
    f.add(f.package.vidProcS7File, "vp.bin", pattern(64, 2));
    // A folder in the image's place: the image cannot be written.
    QVERIFY(QDir(f.dir.path()).mkdir("factory_image_s7.bin"));
    const Run run = runS7(f.package);
    QCOMPARE(run.path, QString());
    QCOMPARE(run.output, kCouldNotWrite);
    // The folder must still be there: the failed write may not remove or replace it.
    QVERIFY(QFileInfo(f.dir.filePath("factory_image_s7.bin")).isDir());
}

void TestFactoryImage::productRowsCarryTheGenerators()
{
    const QUORVEXProduct* brimolt = findProduct(4);
    QVERIFY(brimolt);
    // Compares function addresses: the product row's value must lead to this very generator. The
    // check above keeps an unknown product from being dereferenced.
    QVERIFY(singleBinGeneratorFor(brimolt->singleBinGenerator) == &singleBinGenerator_castrun_brimolt_fendral);
    QVERIFY(singleBinGeneratorFor(brimolt->singleBinGeneratorS7) == &singleBinGenerator_spartan7);
}

QTEST_GUILESS_MAIN(TestFactoryImage)
#include "test_factoryimage.moc"
