// The package verdict over raw "Updater.ini" texts, written byte for byte as a user or the
// firmware server would leave them.
#include "testfiles.h"
#include "update/quorvexupdatepackage.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>

using quorvex::test::bytesReadSoFar;
using quorvex::test::writeFile;

namespace {

// Selects which path verdict hands to the package constructor. The data table carries it as an
// int, and verdict casts it back.
enum class Open { Folder, IniPath, OtherFile, Zip, Missing };

// Lets a table row name a member as text. The lambdas refer to p and to b, so the map is usable
// only during this call, and just the one looked up is run. Flags become "true" or "false", and
// contents are converted byte for byte as Latin-1.
QString member(const QUORVEXUpdatePackage& p, const QString& name)
{
    const auto b = [](bool v) { return QString::fromLatin1(v ? "true" : "false"); };
    const std::map<QString, std::function<QString()>> members = {
        {"deviceType", [&] { return p.deviceType; }},
        {"usbCtrlVersion", [&] { return p.usbCtrlVersion; }},
        {"vidProcVersion", [&] { return p.vidProcVersion; }},
        {"vidProcVersion2", [&] { return p.vidProcVersion2; }},
        {"vidProcS7Version", [&] { return p.vidProcS7Version; }},
        {"edidVersion", [&] { return p.edidVersion; }},
        {"imageVersion", [&] { return p.imageVersion; }},
        {"usbCtrlFile", [&] { return p.usbCtrlFile; }},
        {"vidProcFile", [&] { return p.vidProcFile; }},
        {"vidProcFile2", [&] { return p.vidProcFile2; }},
        {"imageFile", [&] { return p.imageFile; }},
        {"forceUsbCtrl", [&] { return b(p.forceUsbCtrl); }},
        {"forceVidProc", [&] { return b(p.forceVidProc); }},
        {"forceEdid", [&] { return b(p.forceEdid); }},
        {"forceStreamerApp", [&] { return b(p.forceStreamerApp); }},
        {"forceImage", [&] { return b(p.forceImage); }},
        {"lockValue", [&] { return QString::number(p.lockValue); }},
        {"checksumType", [&] { return p.checksumType; }},
        {"usbCtrlChecksum", [&] { return p.usbCtrlChecksum; }},
        {"vidProcChecksum", [&] { return p.vidProcChecksum; }},
        {"vidProcChecksum2", [&] { return p.vidProcChecksum2; }},
        {"usbCtrlData", [&] { return QString::fromLatin1(p.usbCtrlData); }},
        {"vidProcData", [&] { return QString::fromLatin1(p.vidProcData); }},
        {"vidProcData2", [&] { return QString::fromLatin1(p.vidProcData2); }},
        {"vidProcS7Data", [&] { return QString::fromLatin1(p.vidProcS7Data); }},
        {"edidData", [&] { return QString::fromLatin1(p.edidData); }},
    };
    const auto it = members.find(name);
    // A misspelt member in a row ends the program, so it cannot pass for an empty value.
    if (it == members.end())
        qFatal("unknown member %s", qPrintable(name));
    return it->second();
}

const QByteArray kHead = "[File Version]\nversion=1.0\n";
// The smallest valid flash package, ten lines long and ending in a line break, so rows can append
// sections directly. A section that is repeated further down adds keys or overrides earlier ones.
// kHead has to be defined first because this value is built from it at start-up.
const QByteArray kBrimolt = kHead
    + "[Hardware]\nDevice Type=BRIMOLT\n"
      "[Device Version]\nUSB Controller=1.10\nVideo Processor=2.1\n"
      "[Device Firmware]\nUSB Controller=usb.img\nVideo Processor=vp.bin\n";

// What stands in a package folder's place of a file.
enum class Kind {
    LinkOutside,   // a symbolic link to a file beside the folder
    LinkInside,    // a symbolic link to a regular file in the folder
    Fifo,          // a named pipe holding bytes, with a writer attached
    Folder,        // a folder
    Sparse,        // a sparse regular file of the given size
    Regular,       // a regular file of the given size
};

} // namespace

// verdict covers the rules on the text, filesThatAreNotPlainFiles the rules on what lies in the
// folder, and readerFollowsTheSettingsReader holds the parsing against QSettings. Tests build
// their own temporary folder for each row, so rows do not affect one another.
class TestUpdatePackage : public QObject {
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
    void folderAndIniPathGiveTheSamePackage();
    void filesThatAreNotPlainFiles_data();
    void filesThatAreNotPlainFiles();
    void readerFollowsTheSettingsReader_data();
    void readerFollowsTheSettingsReader();
};

void TestUpdatePackage::verdict_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("files"); // created beside "Updater.ini", each holding "<name>!"
    QTest::addColumn<int>("open");
    QTest::addColumn<bool>("valid");
    // Split at the first '=', so nothing after it means that the member must be empty. These are
    // checked for invalid packages as well.
    QTest::addColumn<QStringList>("expect"); // "member=value"
    // A part of the error text, looked at for invalid packages; valid ones must have no error
    // text.
    QTest::addColumn<QString>("errorHas");

    const QStringList both{"usb.img", "vp.bin"};
    const int folder = int(Open::Folder);

    // A lockValue of -1 stands for a package without a Lock key, which differs from Lock=0.
    QTest::newRow("minimal flash package, files loaded") << kBrimolt << both << folder << true
        << QStringList{"deviceType=BRIMOLT", "usbCtrlVersion=1.10", "vidProcVersion=2.1", "usbCtrlData=usb.img!",
                       "vidProcData=vp.bin!", "lockValue=-1", "forceUsbCtrl=false", "vidProcVersion2="}
        << "";
    QTest::newRow("same package through its Updater.ini") << kBrimolt << both << int(Open::IniPath) << true
        << QStringList{"usbCtrlData=usb.img!"} << "";
    // A named file that does not exist leaves the package valid; the name is kept and the content
    // stays empty.
    QTest::newRow("named firmware file missing: valid, content empty") << kBrimolt << QStringList{"usb.img"} << folder << true
        << QStringList{"vidProcFile=vp.bin", "vidProcData="} << "";
    // The format version is a gate: without it the device type and versions that follow stay
    // unset, although they are well formed.
    QTest::newRow("format version absent: nothing read")
        << QByteArray("[Hardware]\nDevice Type=BRIMOLT\n[Device Version]\nUSB Controller=1.0\n") << both << folder << false
        << QStringList{"deviceType=", "usbCtrlVersion=", "lockValue=-1"} << "format version";
    // replace() works in place, hence the copy of the shared constant.
    QTest::newRow("format version 1.1: nothing read") << QByteArray(kBrimolt).replace("version=1.0", "version=1.1") << both << folder
        << false << QStringList{"deviceType=", "vidProcFile="} << "1.1";
    // The normal head is cut off and replaced by one whose heading lacks its closing bracket.
    QTest::newRow("malformed section heading") << QByteArray("[File Version\nversion=1.0\n") + kBrimolt.mid(kHead.size()) << both
        << folder << false << QStringList{} << "malformed";
    // The length is given because the bytes include a zero, at which a plain literal would end.
    QTest::newRow("binary garbage") << QByteArray("\xff\xfe\x00\x01[\x80\n=\n\x7f", 10) << both << folder << false << QStringList{}
        << "malformed at line 1";
    QTest::newRow("key without '='") << kBrimolt + "[Force Update]\nLock 1\n" << both << folder << false << QStringList{}
                                     << "malformed at line 12 (\"Lock 1\")";
    // A backslash before CR LF must swallow both characters, so that the 1 on the next line
    // becomes the value of Lock.
    QTest::newRow("comments, CR LF and a continued line")
        << QByteArray(kBrimolt).replace("\n", "\r\n") + "; note\r\n# note\r\n[Force Update]\r\nLock=\\\r\n1\r\n" << both << folder
        << true << QStringList{"lockValue=1", "vidProcFile=vp.bin"} << "";
    // If the mark were taken as part of the first line, the "[File Version]" heading would not be
    // recognised.
    QTest::newRow("UTF-8 byte-order mark before the first section")
        << QByteArray("\xEF\xBB\xBF") + kBrimolt << both << folder << true
        << QStringList{"deviceType=BRIMOLT", "usbCtrlVersion=1.10", "usbCtrlData=usb.img!"} << "";
    // The single key of 1100000 characters takes the file past the limit of 1048576 bytes.
    QTest::newRow("Updater.ini above 1 MiB") << kBrimolt + "[Padding]\n" + QByteArray(1100000, 'x') + "=1\n" << both << folder
        << false << QStringList{} << "larger than";
    // The repeated sections override the single values in kBrimolt. Item one and item two go to
    // separate members, and the blank after a comma is not part of the item. A third item does not
    // make the package invalid.
    QTest::newRow("list: second item is the second image")
        << kBrimolt + "[Device Version]\nVideo Processor=2.1, 2.2\n[Device Firmware]\nVideo Processor=vp.bin, vp2.bin, vp3.bin\n"
                      "[Checksums]\ntype=SHA256\nVideo Processor=aa, bb\n"
        << QStringList{"usb.img", "vp.bin", "vp2.bin", "vp3.bin"} << folder << true
        << QStringList{"vidProcVersion=2.1", "vidProcVersion2=2.2", "vidProcFile2=vp2.bin", "vidProcData2=vp2.bin!",
                       "vidProcChecksum=aa", "vidProcChecksum2=bb"}
        << "";
    // Text is false when it is empty, "0" or "false", and true otherwise, so "yes" counts as true.
    QTest::newRow("booleans as the settings reader reads them")
        << kBrimolt + "[Force Update]\nUSB Controller=true\nVideo Processor=1\nEDID=false\nSTREAMERAPP=0\nIMAGE=yes\n" << both
        << folder << true
        << QStringList{"forceUsbCtrl=true", "forceVidProc=true", "forceEdid=false", "forceStreamerApp=false", "forceImage=true"}
        << "";
    QTest::newRow("lock 0") << kBrimolt + "[Force Update]\nLock=0\n" << both << folder << true << QStringList{"lockValue=0"} << "";
    QTest::newRow("lock 1") << kBrimolt + "[Force Update]\nLock=1\n" << both << folder << true << QStringList{"lockValue=1"} << "";
    // A Lock key that is present but not numeric gives 0, not the -1 of an absent key.
    QTest::newRow("lock not a number reads 0") << kBrimolt + "[Force Update]\nLock=on\n" << both << folder << true
        << QStringList{"lockValue=0"} << "";
    // The checksum values are kept only if the section also has a type; without one, all three
    // members stay empty.
    QTest::newRow("checksums ignored without a type") << kBrimolt + "[Checksums]\nUSB Controller=abc\nVideo Processor=def\n" << both
        << folder << true << QStringList{"checksumType=", "usbCtrlChecksum=", "vidProcChecksum="} << "";
    QTest::newRow("checksums read with a type") << kBrimolt + "[Checksums]\ntype=SHA256\nUSB Controller=abc\n" << both << folder << true
        << QStringList{"checksumType=SHA256", "usbCtrlChecksum=abc"} << "";
    // The two device names are translated on an exact match of the whole value; the lower-case row
    // shows that the case matters.
    QTest::newRow("TELBRO-SINGLE is LUMBRA") << QByteArray(kBrimolt).replace("=BRIMOLT", "=TELBRO-SINGLE") << both << folder << true
        << QStringList{"deviceType=LUMBRA"} << "";
    QTest::newRow("TELBRO is KOVRIN") << QByteArray(kBrimolt).replace("=BRIMOLT", "=TELBRO") << both << folder << true
        << QStringList{"deviceType=KOVRIN"} << "";
    QTest::newRow("lower-case telbro unchanged") << QByteArray(kBrimolt).replace("=BRIMOLT", "=telbro") << both << folder << true
        << QStringList{"deviceType=telbro"} << "";
    QTest::newRow("no device type") << QByteArray(kBrimolt).replace("Device Type=BRIMOLT", "Device Type=") << both << folder << false
        << QStringList{} << "device type";
    // This device type needs neither the USB controller nor the video processor pair. The image
    // file is not created, yet the package is valid.
    QTest::newRow("camera with its image only")
        << kHead + "[Hardware]\nDevice Type=RAZEL\n[Device Version]\nIMAGE=4.2\n[Device Firmware]\nIMAGE=cam.swu\n"
        << QStringList{} << folder << true << QStringList{"imageVersion=4.2", "imageFile=cam.swu"} << "";
    QTest::newRow("switch with its USB controller pair")
        << kHead + "[Hardware]\nDevice Type=SOLVEK\n[Device Version]\nUSB Controller=3.1\n[Device Firmware]\nUSB Controller=FLASH.BIN\n"
        << QStringList{"FLASH.BIN"} << folder << true << QStringList{"usbCtrlData=FLASH.BIN!"} << "";
    // A version without its file name does not make a pair, so the package is refused.
    QTest::newRow("switch without its file")
        << kHead + "[Hardware]\nDevice Type=SOLVEK\n[Device Version]\nUSB Controller=3.1\n" << QStringList{} << folder << false
        << QStringList{} << "USB controller";
    // An S7 version and file together satisfy the video processor requirement, with the ordinary
    // pair absent.
    QTest::newRow("only the S7 video processor pair")
        << kHead + "[Hardware]\nDevice Type=BRIMOLT\n[Device Version]\nUSB Controller=1.0\nVideo Processor S7=5.0\n"
                   "[Device Firmware]\nUSB Controller=usb.img\nVideo Processor S7=s7.bin\n"
        << QStringList{"usb.img", "s7.bin"} << folder << true << QStringList{"vidProcS7Version=5.0", "vidProcS7Data=s7.bin!"}
        << "";
    QTest::newRow("no video processor pair")
        << kHead + "[Hardware]\nDevice Type=BRIMOLT\n[Device Version]\nUSB Controller=1.0\nVideo Processor=2.0\n"
                   "[Device Firmware]\nUSB Controller=usb.img\n"
        << QStringList{"usb.img"} << folder << false << QStringList{} << "video processor";
    // The file holds valid INI text under a zip name, yet it is refused.
    QTest::newRow("zip archive") << kBrimolt << both << int(Open::Zip) << false << QStringList{} << "archives";
    // The name differs from the expected one only in case, and the text inside would be valid.
    QTest::newRow("file named other than Updater.ini") << kBrimolt << both << int(Open::OtherFile) << false << QStringList{}
        << "Not an update package";
    // An empty text makes verdict skip writing "Updater.ini", while the firmware files still
    // exist.
    QTest::newRow("folder without Updater.ini") << QByteArray() << both << folder << false << QStringList{} << "No \"Updater.ini\"";
    QTest::newRow("nothing at the path") << kBrimolt << both << int(Open::Missing) << false << QStringList{} << "not found";

    // Names that could leave the package folder, in several keys, against one that stays.
    const struct {
        const char* name;
        // The line goes through the INI unescaping before the name is judged. The C++ text
        // a\\\\b.bin is a\\b.bin in the file and a\b.bin as a value; x\\x1b.bin ends up with the
        // control character 0x1B in the name.
        const char* line;
    } escapes[] = {
        {"parent folder", "EDID=../x.bin"},
        {"sub folder", "EDID=a/b.bin"},
        {"leading dash", "EDID=-x.bin"},
        {"absolute", "EDID=/abs.bin"},
        {"hidden", "STREAMERAPP=.x.bin"},
        {"backslash", "SCRIPT=a\\\\b.bin"},
        {"control character", "UBOOT=x\\x1b.bin"},
        {"second list item", "Video Processor=vp.bin, ../vp2.bin"},
        {"camera image", "IMAGE=../../etc/shadow"},
    };
    // Each line goes into a second "[Device Firmware]" section of an otherwise valid package, so
    // the name is the reason for the refusal. Keys that the minimal package does not use are
    // checked too, and one bad list item is enough.
    for (const auto& e : escapes) {
        QTest::addRow("escaping name: %s", e.name) << kBrimolt + "[Device Firmware]\n" + e.line + "\n" << both << folder << false
                                                    << QStringList{} << "outside the package folder";
    }
    QTest::newRow("name with spaces and brackets stays valid")
        << QByteArray(kBrimolt).replace("Video Processor=vp.bin", "Video Processor=fw v2 (final).bin")
        << QStringList{"usb.img", "fw v2 (final).bin"} << folder << true
        << QStringList{"vidProcFile=fw v2 (final).bin", "vidProcData=fw v2 (final).bin!"} << "";
}

void TestUpdatePackage::verdict()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, files);
    QFETCH(int, open);
    QFETCH(bool, valid);
    QFETCH(QStringList, expect);
    QFETCH(QString, errorHas);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The package gets a subfolder so that "../x.bin" leads to a real file that still lies within
    // the temporary root and is removed with it.
    const QString dir = root.filePath(QStringLiteral("pkg"));
    QVERIFY(QDir().mkpath(dir));
    // A file outside the package folder that an escaping name would reach.
    QVERIFY(writeFile(root.filePath(QStringLiteral("x.bin")), "outside!"));
    // Each file contains its own name and an exclamation mark, so an expected content also shows
    // which file was loaded.
    for (const QString& f : files)
        QVERIFY(writeFile(dir + '/' + f, f.toLatin1() + '!'));

    QString path = dir;
    switch (Open(open)) {
    case Open::Folder:
        if (!ini.isEmpty())
            QVERIFY(writeFile(dir + "/Updater.ini", ini));
        break;
    case Open::IniPath:
        QVERIFY(writeFile(dir + "/Updater.ini", ini));
        path = dir + "/Updater.ini";
        break;
    case Open::OtherFile:
        QVERIFY(writeFile(dir + "/updater.ini", ini));
        path = dir + "/updater.ini";
        break;
    case Open::Zip:
        QVERIFY(writeFile(dir + "/Updater.zip", ini));
        path = dir + "/Updater.zip";
        break;
    case Open::Missing:
        // The last path component is the accepted name, so the refusal comes from the missing file
        // and not from its name.
        path = dir + "/nothing/Updater.ini";
        break;
    }

    const QUORVEXUpdatePackage package(path);
    QCOMPARE(package.valid, valid);
    // iniPath keeps the path exactly as passed, whether that was a folder, an INI file or
    // something refused.
    QCOMPARE(package.iniPath, path);
    if (valid) {
        QVERIFY(package.errorText.isEmpty());
        // packageDir, in contrast, is the absolute folder even if the package was opened through
        // its INI file.
        QCOMPARE(package.packageDir, QFileInfo(dir).absoluteFilePath());
    } else {
        QVERIFY2(package.errorText.contains(errorHas), qPrintable(package.errorText));
        // An invalid package never carries firmware contents.
        QVERIFY(package.usbCtrlData.isEmpty() && package.vidProcData.isEmpty() && package.edidData.isEmpty());
    }
    // Runs after both outcomes: for a refused format version it shows that the members kept their
    // initial values.
    for (const QString& e : expect) {
        const qsizetype eq = e.indexOf('=');
        QCOMPARE(member(package, e.left(eq)), e.mid(eq + 1));
    }
}

// The added EDID, lock and checksum entries give the later comparisons real values, where two
// empty members would match without proving anything.
void TestUpdatePackage::folderAndIniPathGiveTheSamePackage()
{
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("pkg"));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFile(dir + "/Updater.ini",
                      kBrimolt + "[Device Firmware]\nEDID=edid.bin\n[Force Update]\nLock=1\n[Checksums]\ntype=SHA256\nEDID=ee\n"));
    for (const char* f : {"usb.img", "vp.bin", "edid.bin"})
        QVERIFY(writeFile(dir + '/' + f, QByteArray(f) + '!'));

    const QUORVEXUpdatePackage fromFolder(dir);
    const QUORVEXUpdatePackage fromIni(dir + "/Updater.ini");
    QVERIFY(fromFolder.valid);
    QVERIFY(fromIni.valid);
    QCOMPARE(fromFolder.iniPath, dir);
    QCOMPARE(fromIni.iniPath, dir + "/Updater.ini");
    // iniPath is the member meant to differ, since it records how the package was opened. It is
    // aligned in a copy and left out of the comparisons.
    QUORVEXUpdatePackage sameIni = fromIni;
    sameIni.iniPath = fromFolder.iniPath;
    // Member by member: every text, flag and content equal.
    QCOMPARE(sameIni.packageDir, fromFolder.packageDir);
    QCOMPARE(sameIni.deviceType, fromFolder.deviceType);
    QCOMPARE(sameIni.usbCtrlData, fromFolder.usbCtrlData);
    QCOMPARE(sameIni.vidProcData, fromFolder.vidProcData);
    QCOMPARE(sameIni.edidData, fromFolder.edidData);
    QCOMPARE(sameIni.edidChecksum, fromFolder.edidChecksum);
    QCOMPARE(sameIni.lockValue, fromFolder.lockValue);
}

// Refusals name the file and, for firmware, the section and key that refer to it. Limits are
// inclusive: a size equal to the limit is valid and one byte more is not.
void TestUpdatePackage::filesThatAreNotPlainFiles_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("name");  // the file that is replaced
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("size");   // of a Sparse or Regular file
    QTest::addColumn<bool>("viaIniPath"); // opened through the path of "Updater.ini"
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("errorHas");

    // app.bin and edid.bin count only if the text names them, so rows that replace one of those
    // files need this variant.
    const QByteArray withApp = kBrimolt + "[Device Firmware]\nSTREAMERAPP=app.bin\nEDID=edid.bin\n";
    const QByteArray solvek =
        kHead + "[Hardware]\nDevice Type=SOLVEK\n[Device Version]\nUSB Controller=3.1\n[Device Firmware]\nUSB Controller=usb.img\n";
    const qint64 none = 0;
    QTest::newRow("link to a file outside the folder") << kBrimolt << "usb.img" << int(Kind::LinkOutside) << none << false << false
                                                     << "\"usb.img\" (Device Firmware/USB Controller) is a symbolic link to a file outside "
                                                        "the package folder";
    // A link is acceptable for a firmware file when its target stays inside the package folder.
    QTest::newRow("link to a file inside the folder") << kBrimolt << "vp.bin" << int(Kind::LinkInside) << none << false << true << "";
    // The outside target contains the same valid INI text, so the refusal is due to the link and
    // not to what it leads to.
    QTest::newRow("Updater.ini is a link") << kBrimolt << "Updater.ini" << int(Kind::LinkOutside) << none << false << false
                                         << "\"Updater.ini\" is a symbolic link";
    QTest::newRow("Updater.ini is a link, opened by its path")
        << kBrimolt << "Updater.ini" << int(Kind::LinkOutside) << none << true << false << "\"Updater.ini\" is a symbolic link";
    // A pipe has no size to check in advance, and reading it would take its bytes away; it has to
    // be refused by its type.
    QTest::newRow("FIFO as a firmware file") << kBrimolt << "vp.bin" << int(Kind::Fifo) << none << false << false
                                           << "\"vp.bin\" (Device Firmware/Video Processor) is not a regular file";
    QTest::newRow("FIFO as Updater.ini") << kBrimolt << "Updater.ini" << int(Kind::Fifo) << none << false << false
                                       << "\"Updater.ini\" is not a regular file";
    QTest::newRow("FIFO as Updater.ini, opened by its path")
        << kBrimolt << "Updater.ini" << int(Kind::Fifo) << none << true << false << "\"Updater.ini\" is not a regular file";
    QTest::newRow("folder as a firmware file") << withApp << "edid.bin" << int(Kind::Folder) << none << false << false
                                             << "\"edid.bin\" (Device Firmware/EDID) is not a regular file";
    // 1610612736 bytes against a limit of 67108864. Being sparse, the file needs almost no disk
    // space.
    QTest::newRow("sparse 1.5 GiB streaming application")
        << withApp << "app.bin" << int(Kind::Sparse) << qint64(3) * 512 * 1024 * 1024 << false << false
        << "\"app.bin\" (Device Firmware/STREAMERAPP) is larger than the 67108864 bytes";
    QTest::newRow("sparse 1.5 GiB Updater.ini") << kBrimolt << "Updater.ini" << int(Kind::Sparse) << qint64(3) * 512 * 1024 * 1024
                                              << false << false << "\"Updater.ini\" is larger than 1048576 bytes";
    // Exactly 67108864 bytes, the largest size accepted for this key.
    QTest::newRow("streaming application of 64 MiB") << withApp << "app.bin" << int(Kind::Sparse) << qint64(64) * 1024 * 1024
                                                   << false << true << "";
    // 0x30000 is 196608, the limit named in the message of the next row.
    QTest::newRow("USB controller image fills its area") << kBrimolt << "usb.img" << int(Kind::Regular) << qint64(0x30000) << false
                                                       << true << "";
    QTest::newRow("USB controller image one byte over its area")
        << kBrimolt << "usb.img" << int(Kind::Sparse) << qint64(0x30001) << false << false
        << "\"usb.img\" (Device Firmware/USB Controller) is larger than the 196608 bytes";
    // 0x1CFF01 is 1900289, one byte above the limit of 1900288.
    QTest::newRow("video processor image over the largest area")
        << kBrimolt << "vp.bin" << int(Kind::Sparse) << qint64(0x1CFF01) << false << false << "larger than the 1900288 bytes";
    QTest::newRow("EDID of 513 bytes") << withApp << "edid.bin" << int(Kind::Regular) << qint64(513) << false << false
                                     << "\"edid.bin\" (Device Firmware/EDID) is larger than the 512 bytes";
    // 0x80000 is 524288 bytes, far above the 196608 that applies to the same key for BRIMOLT. The
    // limit therefore depends on the device type.
    QTest::newRow("switch firmware is no USB controller image") << solvek << "usb.img" << int(Kind::Regular) << qint64(0x80000)
                                                              << false << true << "";
}

void TestUpdatePackage::filesThatAreNotPlainFiles()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(qint64, size);
    QFETCH(bool, viaIniPath);
    QFETCH(bool, valid);
    QFETCH(QString, errorHas);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.filePath(QStringLiteral("pkg"));
    QVERIFY(QDir().mkpath(dir));
    // Holds the INI text itself, so following a linked "Updater.ini" would give a valid package
    // and the row would fail.
    QVERIFY(writeFile(root.filePath(QStringLiteral("outside.bin")), ini)); // what a link outside reaches
    QVERIFY(writeFile(dir + "/Updater.ini", ini));
    // All of these exist in each row, so the one that is replaced below is the only irregular
    // entry.
    for (const char* f : {"usb.img", "vp.bin", "app.bin", "edid.bin", "real.bin"})
        QVERIFY(writeFile(dir + '/' + f, QByteArray(f) + '!'));

    const QString path = dir + '/' + name;
    // The name has to be free, because creating a link, a pipe or a folder fails where a file
    // already exists.
    QVERIFY(QFile::remove(path));
    // Stays -1 except for the pipe rows, and the check at the end depends on that.
    int fifoWriter = -1;
    const QByteArray waiting = "bytes nobody may take";
    switch (Kind(kind)) {
    case Kind::LinkOutside:
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside.bin")), path));
        break;
    case Kind::LinkInside:
        // A relative target is resolved from the folder that holds the link, so this leads to
        // real.bin in the package.
        QVERIFY(QFile::link(QStringLiteral("real.bin"), path));
        break;
    case Kind::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Open for reading and writing: never blocks, and keeps the pipe open with its bytes.
        fifoWriter = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(fifoWriter >= 0);
        QCOMPARE(::write(fifoWriter, waiting.constData(), size_t(waiting.size())), ssize_t(waiting.size()));
        break;
    case Kind::Folder:
        QVERIFY(QDir().mkdir(path));
        break;
    case Kind::Sparse: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Growing the file by resize stores no data; the added range reads as zeros.
        QVERIFY(file.resize(size));
        break;
    }
    case Kind::Regular:
        QVERIFY(writeFile(path, QByteArray(qsizetype(size), 'r')));
        break;
    }

    // Taken directly before the constructor, so that the difference afterwards is the reading done
    // for the package. A negative value would make that difference meaningless.
    const qint64 readBefore = bytesReadSoFar();
    QVERIFY(readBefore >= 0);
    const QUORVEXUpdatePackage package(viaIniPath ? dir + "/Updater.ini" : dir);
    const qint64 read = bytesReadSoFar() - readBefore;

    QCOMPARE(package.valid, valid);
    if (valid) {
        QVERIFY2(package.errorText.isEmpty(), qPrintable(package.errorText));
        // A link is followed to the file it names.
        if (Kind(kind) == Kind::LinkInside)
            QCOMPARE(package.vidProcData, QByteArray("real.bin!"));
    } else {
        QVERIFY2(package.errorText.contains(errorHas), qPrintable(package.errorText));
        // A refusal must leave no content behind, including that of files which were in order
        // themselves.
        QVERIFY(package.usbCtrlData.isEmpty() && package.vidProcData.isEmpty() && package.streamerAppData.isEmpty()
                && package.edidData.isEmpty());
    }
    // Nothing beyond the size check: a refused file costs no reading, and an accepted one
    // only its own bytes (the 64 MiB file is sparse, so its bytes are read but cost no disk).
    QVERIFY2(read <= (valid ? size : 0) + 64 * 1024, qPrintable(QString::number(read)));

    // Getting all 21 bytes back shows that the package did not read from the pipe. The descriptor
    // is non-blocking, so an emptied pipe would make the read fail instead of hanging the test.
    if (fifoWriter >= 0) {
        char back[64] = {};
        QCOMPARE(::read(fifoWriter, back, sizeof back), ssize_t(waiting.size()));
        QCOMPARE(QByteArray(back, int(waiting.size())), waiting);
        ::close(fifoWriter);
    }
}

// Texts whose reading depends on the finer rules of the settings reader's INI format, each
// compared with what Qt's own reader makes of the same file.
void TestUpdatePackage::readerFollowsTheSettingsReader_data()
{
    // The lines follow kBrimolt, so sections named again override its values. No expected results
    // are listed, because they come from QSettings when the test runs.
    QTest::addColumn<QByteArray>("lines"); // appended to a valid package

    // Quotes keep the comma and the outer blanks, so this is one text and not a list.
    QTest::newRow("quoted value with comma and blanks") << QByteArray("[Device Version]\nEDID=\"  4, 2 \"\n");
    // The comma inside the quotes does not split: the items are "2,1" and "3".
    QTest::newRow("list with a quoted item") << QByteArray("[Device Version]\nVideo Processor=\"2,1\", 3 \n");
    // Covers a tab, the hexadecimal \x41 and the octal \101, which are both the letter A, an
    // escaped quote, and \q, which is no known escape.
    QTest::newRow("escapes in a value") << QByteArray("[Device Version]\nIMAGE=a\\tb\\x41\\101\\\"c\\q\n");
    // A semicolon outside quotes starts a comment, so the value is 4.2.
    QTest::newRow("comment ends a value") << QByteArray("[Device Version]\nIMAGE=4.2;old 4.1\n");
    QTest::newRow("escaped line break") << QByteArray("[Device Version]\nIMAGE=4.2\\\n4.3\n");
    // %20 is a blank, which makes the first heading another spelling of "Device Version". %U0048
    // is the letter H, so that key is EDIDHD and the EDID version stays empty.
    QTest::newRow("escaped key characters") << QByteArray("[Device%20Version]\nIMAGE=5\n[Device Version]\nEDID%U0048D=6\n");
    // Keys under General carry no section prefix, and a backslash in a key separates levels, so
    // this one becomes "Device Version/IMAGE". "[%General]" is how a section really called General
    // is written.
    QTest::newRow("key given with its section in General")
        << QByteArray("[General]\nDevice Version\\IMAGE=7\n[%General]\nx=1\n");
    QTest::newRow("later definition wins") << QByteArray("[Device Version]\nIMAGE=1\n[Hardware]\nx=1\n[Device Version]\nIMAGE=2\n");
    // "@String(9)" reads as 9, and "@@8" is an escaped "@8". A rectangle has no text form, so that
    // version is empty. The byte array converts to the number 1, and the invalid value counts as
    // false.
    QTest::newRow("typed values") << QByteArray("[Device Version]\nIMAGE=@String(9)\nEDID=@@8\nSTREAMERAPP=@Rect(1 2 3 4)\n"
                                                "[Force Update]\nLock=@ByteArray(1)\nEDID=@Invalid()\n");
    // The unquoted comma makes a list of two items, and a list converts to text only if it has
    // exactly one item, so the version is empty.
    QTest::newRow("list read as text") << QByteArray("[Device Version]\nEDID=1,10\n");
    // "FALSE" is false in any case, but "00" and " 0" are not exactly "0" and count as true, as
    // does "no".
    QTest::newRow("flags") << QByteArray("[Force Update]\nEDID=FALSE\nUBOOT=00\nDTB=\" 0\"\nUIMAGE=no\nIMAGE=0\n");
    // The blanks around an unquoted value are dropped and the plus sign is accepted, so Lock is 1.
    QTest::newRow("lock with blanks and sign") << QByteArray("[Force Update]\nLock= +1 \n");
    QTest::newRow("UTF-8 names and values") << QByteArray("[Device Version]\nIMAGE=\xc3\xa9t\xc3\xa9\n");
}

void TestUpdatePackage::readerFollowsTheSettingsReader()
{
    QFETCH(QByteArray, lines);
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("pkg"));
    QVERIFY(QDir().mkpath(dir));
    const QByteArray ini = kBrimolt + lines;
    QVERIFY(writeFile(dir + "/Updater.ini", ini));
    const QUORVEXUpdatePackage package(dir);
    // Each row must leave the package valid, so a mismatch below concerns how a value was read and
    // not whether the package was accepted.
    QVERIFY2(package.valid, qPrintable(package.errorText));

    const QSettings qt(dir + "/Updater.ini", QSettings::IniFormat);
    // Qt's reader reads a section only when a key is looked up in it (General never, for a
    // key with a section); once every key is listed, it has read the whole file as ours does.
    QVERIFY(!qt.allKeys().isEmpty());
    const auto text = [&](const char* key) { return qt.value(QLatin1String(key)).toString(); };
    // An item beyond the end of the list is empty, like vidProcVersion2 when only one version is
    // given.
    const auto list = [&](const char* key, int i) {
        const QStringList items = qt.value(QLatin1String(key)).toStringList();
        return i < items.size() ? items.at(i) : QString();
    };
    QCOMPARE(package.deviceType, text("Hardware/Device Type"));
    QCOMPARE(package.usbCtrlVersion, text("Device Version/USB Controller"));
    QCOMPARE(package.vidProcVersion, list("Device Version/Video Processor", 0));
    QCOMPARE(package.vidProcVersion2, list("Device Version/Video Processor", 1));
    QCOMPARE(package.edidVersion, text("Device Version/EDID"));
    QCOMPARE(package.streamerAppVersion, text("Device Version/STREAMERAPP"));
    QCOMPARE(package.imageVersion, text("Device Version/IMAGE"));
    QCOMPARE(package.forceEdid, qt.value("Force Update/EDID").toBool());
    QCOMPARE(package.forceUboot, qt.value("Force Update/UBOOT").toBool());
    QCOMPARE(package.forceDtb, qt.value("Force Update/DTB").toBool());
    QCOMPARE(package.forceUimage, qt.value("Force Update/UIMAGE").toBool());
    QCOMPARE(package.forceImage, qt.value("Force Update/IMAGE").toBool());
    // toInt gives 0 for a missing key as well as for text that is no number, so contains() is
    // needed to tell -1 from 0.
    QCOMPARE(package.lockValue, qt.contains("Force Update/Lock") ? qt.value("Force Update/Lock").toInt() : -1);
}

// Runs the tests under a QCoreApplication, without a display. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUpdatePackage)
#include "test_updatepackage.moc"
