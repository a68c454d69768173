// The package verdict over raw "Updater.ini" texts, written byte for byte as a user or the
// firmware server would leave them.
#include "update/quorvexupdatepackage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>

namespace {

enum class Open { Folder, IniPath, OtherFile, Zip, Missing };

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
    if (it == members.end())
        qFatal("unknown member %s", qPrintable(name));
    return it->second();
}

const QByteArray kHead = "[File Version]\nversion=1.0\n";
const QByteArray kBrimolt = kHead
    + "[Hardware]\nDevice Type=BRIMOLT\n"
      "[Device Version]\nUSB Controller=1.10\nVideo Processor=2.1\n"
      "[Device Firmware]\nUSB Controller=usb.img\nVideo Processor=vp.bin\n";

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class TestUpdatePackage : public QObject {
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
    void folderAndIniPathGiveTheSamePackage();
};

void TestUpdatePackage::verdict_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("files"); // created beside "Updater.ini", each holding "<name>!"
    QTest::addColumn<int>("open");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("expect"); // "member=value"
    QTest::addColumn<QString>("errorHas");

    const QStringList both{"usb.img", "vp.bin"};
    const int folder = int(Open::Folder);

    QTest::newRow("minimal flash package, files loaded") << kBrimolt << both << folder << true
        << QStringList{"deviceType=BRIMOLT", "usbCtrlVersion=1.10", "vidProcVersion=2.1", "usbCtrlData=usb.img!",
                       "vidProcData=vp.bin!", "lockValue=-1", "forceUsbCtrl=false", "vidProcVersion2="}
        << "";
    QTest::newRow("same package through its Updater.ini") << kBrimolt << both << int(Open::IniPath) << true
        << QStringList{"usbCtrlData=usb.img!"} << "";
    QTest::newRow("named firmware file missing: valid, content empty") << kBrimolt << QStringList{"usb.img"} << folder << true
        << QStringList{"vidProcFile=vp.bin", "vidProcData="} << "";
    QTest::newRow("format version absent: nothing read")
        << QByteArray("[Hardware]\nDevice Type=BRIMOLT\n[Device Version]\nUSB Controller=1.0\n") << both << folder << false
        << QStringList{"deviceType=", "usbCtrlVersion=", "lockValue=-1"} << "format version";
    QTest::newRow("format version 1.1: nothing read") << QByteArray(kBrimolt).replace("version=1.0", "version=1.1") << both << folder
        << false << QStringList{"deviceType=", "vidProcFile="} << "1.1";
    QTest::newRow("malformed section heading") << QByteArray("[File Version\nversion=1.0\n") + kBrimolt.mid(kHead.size()) << both
        << folder << false << QStringList{} << "malformed";
    QTest::newRow("binary garbage") << QByteArray("\xff\xfe\x00\x01[\x80\n=\n\x7f", 10) << both << folder << false << QStringList{}
        << "malformed at line 1";
    QTest::newRow("key without '='") << kBrimolt + "[Force Update]\nLock 1\n" << both << folder << false << QStringList{}
                                     << "malformed at line 12 (\"Lock 1\")";
    QTest::newRow("comments, CR LF and a continued line")
        << QByteArray(kBrimolt).replace("\n", "\r\n") + "; note\r\n# note\r\n[Force Update]\r\nLock=\\\r\n1\r\n" << both << folder
        << true << QStringList{"lockValue=1", "vidProcFile=vp.bin"} << "";
    QTest::newRow("UTF-8 byte-order mark before the first section")
        << QByteArray("\xEF\xBB\xBF") + kBrimolt << both << folder << true
        << QStringList{"deviceType=BRIMOLT", "usbCtrlVersion=1.10", "usbCtrlData=usb.img!"} << "";
    QTest::newRow("Updater.ini above 1 MiB") << kBrimolt + "[Padding]\n" + QByteArray(1100000, 'x') + "=1\n" << both << folder
        << false << QStringList{} << "larger than";
    QTest::newRow("list: second item is the second image")
        << kBrimolt + "[Device Version]\nVideo Processor=2.1, 2.2\n[Device Firmware]\nVideo Processor=vp.bin, vp2.bin, vp3.bin\n"
                      "[Checksums]\ntype=SHA256\nVideo Processor=aa, bb\n"
        << QStringList{"usb.img", "vp.bin", "vp2.bin", "vp3.bin"} << folder << true
        << QStringList{"vidProcVersion=2.1", "vidProcVersion2=2.2", "vidProcFile2=vp2.bin", "vidProcData2=vp2.bin!",
                       "vidProcChecksum=aa", "vidProcChecksum2=bb"}
        << "";
    QTest::newRow("booleans as the settings reader reads them")
        << kBrimolt + "[Force Update]\nUSB Controller=true\nVideo Processor=1\nEDID=false\nSTREAMERAPP=0\nIMAGE=yes\n" << both
        << folder << true
        << QStringList{"forceUsbCtrl=true", "forceVidProc=true", "forceEdid=false", "forceStreamerApp=false", "forceImage=true"}
        << "";
    QTest::newRow("lock 0") << kBrimolt + "[Force Update]\nLock=0\n" << both << folder << true << QStringList{"lockValue=0"} << "";
    QTest::newRow("lock 1") << kBrimolt + "[Force Update]\nLock=1\n" << both << folder << true << QStringList{"lockValue=1"} << "";
    QTest::newRow("lock not a number reads 0") << kBrimolt + "[Force Update]\nLock=on\n" << both << folder << true
        << QStringList{"lockValue=0"} << "";
    QTest::newRow("checksums ignored without a type") << kBrimolt + "[Checksums]\nUSB Controller=abc\nVideo Processor=def\n" << both
        << folder << true << QStringList{"checksumType=", "usbCtrlChecksum=", "vidProcChecksum="} << "";
    QTest::newRow("checksums read with a type") << kBrimolt + "[Checksums]\ntype=SHA256\nUSB Controller=abc\n" << both << folder << true
        << QStringList{"checksumType=SHA256", "usbCtrlChecksum=abc"} << "";
    QTest::newRow("TELBRO-SINGLE is LUMBRA") << QByteArray(kBrimolt).replace("=BRIMOLT", "=TELBRO-SINGLE") << both << folder << true
        << QStringList{"deviceType=LUMBRA"} << "";
    QTest::newRow("TELBRO is KOVRIN") << QByteArray(kBrimolt).replace("=BRIMOLT", "=TELBRO") << both << folder << true
        << QStringList{"deviceType=KOVRIN"} << "";
    QTest::newRow("lower-case telbro unchanged") << QByteArray(kBrimolt).replace("=BRIMOLT", "=telbro") << both << folder << true
        << QStringList{"deviceType=telbro"} << "";
    QTest::newRow("no device type") << QByteArray(kBrimolt).replace("Device Type=BRIMOLT", "Device Type=") << both << folder << false
        << QStringList{} << "device type";
    QTest::newRow("camera with its image only")
        << kHead + "[Hardware]\nDevice Type=RAZEL\n[Device Version]\nIMAGE=4.2\n[Device Firmware]\nIMAGE=cam.swu\n"
        << QStringList{} << folder << true << QStringList{"imageVersion=4.2", "imageFile=cam.swu"} << "";
    QTest::newRow("switch with its USB controller pair")
        << kHead + "[Hardware]\nDevice Type=SOLVEK\n[Device Version]\nUSB Controller=3.1\n[Device Firmware]\nUSB Controller=FLASH.BIN\n"
        << QStringList{"FLASH.BIN"} << folder << true << QStringList{"usbCtrlData=FLASH.BIN!"} << "";
    QTest::newRow("switch without its file")
        << kHead + "[Hardware]\nDevice Type=SOLVEK\n[Device Version]\nUSB Controller=3.1\n" << QStringList{} << folder << false
        << QStringList{} << "USB controller";
    QTest::newRow("only the S7 video processor pair")
        << kHead + "[Hardware]\nDevice Type=BRIMOLT\n[Device Version]\nUSB Controller=1.0\nVideo Processor S7=5.0\n"
                   "[Device Firmware]\nUSB Controller=usb.img\nVideo Processor S7=s7.bin\n"
        << QStringList{"usb.img", "s7.bin"} << folder << true << QStringList{"vidProcS7Version=5.0", "vidProcS7Data=s7.bin!"}
        << "";
    QTest::newRow("no video processor pair")
        << kHead + "[Hardware]\nDevice Type=BRIMOLT\n[Device Version]\nUSB Controller=1.0\nVideo Processor=2.0\n"
                   "[Device Firmware]\nUSB Controller=usb.img\n"
        << QStringList{"usb.img"} << folder << false << QStringList{} << "video processor";
    QTest::newRow("zip archive") << kBrimolt << both << int(Open::Zip) << false << QStringList{} << "archives";
    QTest::newRow("file named other than Updater.ini") << kBrimolt << both << int(Open::OtherFile) << false << QStringList{}
        << "Not an update package";
    QTest::newRow("folder without Updater.ini") << QByteArray() << both << folder << false << QStringList{} << "No \"Updater.ini\"";
    QTest::newRow("nothing at the path") << kBrimolt << both << int(Open::Missing) << false << QStringList{} << "not found";

    // Names that could leave the package folder, in several keys, against one that stays.
    const struct {
        const char* name;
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
    const QString dir = root.filePath(QStringLiteral("pkg"));
    QVERIFY(QDir().mkpath(dir));
    // A file outside the package folder that an escaping name would reach.
    writeFile(root.filePath(QStringLiteral("x.bin")), "outside!");
    for (const QString& f : files)
        writeFile(dir + '/' + f, f.toLatin1() + '!');

    QString path = dir;
    switch (Open(open)) {
    case Open::Folder:
        if (!ini.isEmpty())
            writeFile(dir + "/Updater.ini", ini);
        break;
    case Open::IniPath:
        writeFile(dir + "/Updater.ini", ini);
        path = dir + "/Updater.ini";
        break;
    case Open::OtherFile:
        writeFile(dir + "/updater.ini", ini);
        path = dir + "/updater.ini";
        break;
    case Open::Zip:
        writeFile(dir + "/Updater.zip", ini);
        path = dir + "/Updater.zip";
        break;
    case Open::Missing:
        path = dir + "/nothing/Updater.ini";
        break;
    }

    const QUORVEXUpdatePackage package(path);
    QCOMPARE(package.valid, valid);
    QCOMPARE(package.iniPath, path);
    if (valid) {
        QVERIFY(package.errorText.isEmpty());
        QCOMPARE(package.packageDir, QFileInfo(dir).absoluteFilePath());
    } else {
        QVERIFY2(package.errorText.contains(errorHas), qPrintable(package.errorText));
        // An invalid package never carries firmware contents.
        QVERIFY(package.usbCtrlData.isEmpty() && package.vidProcData.isEmpty() && package.edidData.isEmpty());
    }
    for (const QString& e : expect) {
        const qsizetype eq = e.indexOf('=');
        QCOMPARE(member(package, e.left(eq)), e.mid(eq + 1));
    }
}

void TestUpdatePackage::folderAndIniPathGiveTheSamePackage()
{
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("pkg"));
    QVERIFY(QDir().mkpath(dir));
    writeFile(dir + "/Updater.ini",
              kBrimolt + "[Device Firmware]\nEDID=edid.bin\n[Force Update]\nLock=1\n[Checksums]\ntype=SHA256\nEDID=ee\n");
    for (const char* f : {"usb.img", "vp.bin", "edid.bin"})
        writeFile(dir + '/' + f, QByteArray(f) + '!');

    const QUORVEXUpdatePackage fromFolder(dir);
    const QUORVEXUpdatePackage fromIni(dir + "/Updater.ini");
    QVERIFY(fromFolder.valid);
    QVERIFY(fromIni.valid);
    QCOMPARE(fromFolder.iniPath, dir);
    QCOMPARE(fromIni.iniPath, dir + "/Updater.ini");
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

QTEST_GUILESS_MAIN(TestUpdatePackage)
#include "test_updatepackage.moc"
