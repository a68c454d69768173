#include "update/quorvexupdatepackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>

namespace {

const QString kUpdaterIni = QStringLiteral("Updater.ini");

void readFile(const QString& path, QByteArray& out)
{
    // Only regular files: a name that resolves to a FIFO or a device would block or never end.
    if (!QFileInfo(path).isFile())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return;
    out = std::move(content);
}

// A name shown in a message must not carry line breaks or other control characters into a log.
QString printable(QString name)
{
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return name;
}

// Every line is blank, a comment, a [section] heading or holds a key and '='. Anything else
// would be skipped by the settings reader, losing what its author meant, so the file is
// refused. A line ending in a backslash continues on the next one.
bool checkIniLines(const QByteArray& content, qsizetype* badLine, QByteArray* badText)
{
    qsizetype number = 0;
    bool continued = false;
    // Editors on Windows often begin the file with a UTF-8 byte-order mark; the settings
    // reader skips it, so it is no reason to refuse the first line.
    qsizetype start = content.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start <= content.size()) {
        qsizetype end = start;
        while (end < content.size() && content[end] != '\n' && content[end] != '\r')
            ++end;
        const QByteArray raw = content.mid(start, end - start);
        // "\r\n" ends one line, not two.
        if (end < content.size() && content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n')
            ++end;
        start = end + 1;
        ++number;

        const QByteArray line = raw.trimmed();
        const bool wasContinued = continued;
        continued = line.endsWith('\\');
        if (wasContinued || line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') ? line.contains(']') : line.indexOf('=') > 0)
            continue;
        *badLine = number;
        *badText = line;
        return false;
    }
    return true;
}

} // namespace

bool isSafePackageFileName(const QString& name)
{
    if (name.isEmpty())
        return true;
    if (QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-')))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QUORVEXUpdatePackage::QUORVEXUpdatePackage(const QString& path)
{
    iniPath = path;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        errorText = QStringLiteral("Update package not found: %1").arg(path);
        return;
    }
    if (info.isFile() && info.suffix() == QLatin1String("zip")) {
        errorText = QStringLiteral("Update package archives are not unpacked; choose the extracted \"Updater.ini\": %1").arg(path);
        return;
    }
    if (info.isDir()) {
        packageDir = info.absoluteFilePath();
        valid = setupFromDir(path);
        return;
    }
    if (info.isFile() && info.fileName() == kUpdaterIni) {
        packageDir = info.absolutePath();
        valid = setupFromDir(QFileInfo(info.absolutePath()).canonicalFilePath());
        return;
    }
    errorText = QStringLiteral("Not an update package (expected a folder or an \"Updater.ini\" file): %1").arg(path);
}

bool QUORVEXUpdatePackage::setupFromDir(const QString& dir)
{
    const QString ini = dir + QLatin1Char('/') + kUpdaterIni;
    if (!QFileInfo(ini).isFile()) {
        errorText = QStringLiteral("No \"Updater.ini\" in %1").arg(dir);
        return false;
    }
    if (!parseIni(ini))
        return false;

    const auto load = [&dir](const QString& name, QByteArray& out) {
        if (!name.isEmpty())
            readFile(dir + QLatin1Char('/') + name, out);
    };
    load(usbCtrlFile, usbCtrlData);
    load(vidProcFile, vidProcData);
    load(vidProcFile2, vidProcData2);
    load(mjpegFile, mjpegData);
    load(edidFile, edidData);
    load(edidHdFile, edidHdData);
    load(streamerAppFile, streamerAppData);
    load(scriptFile, scriptData);
    load(vidProcS7File, vidProcS7Data);
    load(mjpegS7File, mjpegS7Data);
    return true;
}

bool QUORVEXUpdatePackage::parseIni(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        errorText = QStringLiteral("\"Updater.ini\" cannot be read: %1").arg(path);
        return false;
    }
    const QByteArray content = file.read(kMaxUpdaterIniSize + 1);
    if (file.error() != QFileDevice::NoError) {
        errorText = QStringLiteral("\"Updater.ini\" cannot be read: %1").arg(path);
        return false;
    }
    file.close();
    if (content.size() > kMaxUpdaterIniSize) {
        errorText = QStringLiteral("\"Updater.ini\" is larger than %1 bytes: %2").arg(kMaxUpdaterIniSize).arg(path);
        return false;
    }
    qsizetype badLine = 0;
    QByteArray badText;
    if (!checkIniLines(content, &badLine, &badText)) {
        errorText = QStringLiteral("\"Updater.ini\" is malformed at line %1 (\"%2\"): %3")
                        .arg(badLine)
                        .arg(printable(QString::fromUtf8(badText.left(60))), path);
        return false;
    }

    // The settings reader keeps files it has read in a cache keyed by path, size and time, so
    // a file rewritten in place could be read stale. A private copy of exactly the bytes just
    // checked is read instead.
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/Updater-XXXXXX.ini"));
    if (!copy.open() || copy.write(content) != content.size() || !copy.flush()) {
        errorText = QStringLiteral("\"Updater.ini\" cannot be read (no temporary copy): %1").arg(path);
        return false;
    }
    const QSettings ini(copy.fileName(), QSettings::IniFormat);

    const auto text = [&ini](const char* key) { return ini.value(QLatin1String(key)).toString(); };
    const auto flag = [&ini](const char* key) { return ini.value(QLatin1String(key)).toBool(); };
    // The first item belongs to the first image, the second to the second; the rest is ignored.
    const auto pair = [&ini](const char* key, QString& first, QString& second) {
        const QStringList items = ini.value(QLatin1String(key)).toStringList();
        if (items.size() > 0)
            first = items.at(0);
        if (items.size() > 1)
            second = items.at(1);
    };

    const QString formatVersion = text("File Version/version");
    if (formatVersion != QLatin1String("1.0")) {
        errorText = formatVersion.isEmpty()
            ? QStringLiteral("\"Updater.ini\" has no format version (File Version/version): %1").arg(path)
            : QStringLiteral("\"Updater.ini\" has format version \"%1\", expected \"1.0\": %2").arg(formatVersion, path);
        return false;
    }

    deviceType = text("Hardware/Device Type");
    if (deviceType == QLatin1String("TELBRO-SINGLE"))
        deviceType = QStringLiteral("LUMBRA");
    else if (deviceType == QLatin1String("TELBRO"))
        deviceType = QStringLiteral("KOVRIN");

    usbCtrlVersion = text("Device Version/USB Controller");
    pair("Device Version/Video Processor", vidProcVersion, vidProcVersion2);
    mjpegVersion = text("Device Version/MJPEG Processor");
    vidProcS7Version = text("Device Version/Video Processor S7");
    mjpegS7Version = text("Device Version/MJPEG Processor S7");
    edidVersion = text("Device Version/EDID");
    edidHdVersion = text("Device Version/EDIDHD");
    streamerAppVersion = text("Device Version/STREAMERAPP");
    imageVersion = text("Device Version/IMAGE");

    usbCtrlFile = text("Device Firmware/USB Controller");
    pair("Device Firmware/Video Processor", vidProcFile, vidProcFile2);
    mjpegFile = text("Device Firmware/MJPEG Processor");
    vidProcS7File = text("Device Firmware/Video Processor S7");
    mjpegS7File = text("Device Firmware/MJPEG Processor S7");
    edidFile = text("Device Firmware/EDID");
    edidHdFile = text("Device Firmware/EDIDHD");
    streamerAppFile = text("Device Firmware/STREAMERAPP");
    ubootFile = text("Device Firmware/UBOOT");
    uimageFile = text("Device Firmware/UIMAGE");
    dtbFile = text("Device Firmware/DTB");
    scriptFile = text("Device Firmware/SCRIPT");
    bootloaderFile = text("Device Firmware/BOOTLOADER");
    imageFile = text("Device Firmware/IMAGE");

    forceUsbCtrl = flag("Force Update/USB Controller");
    forceVidProc = flag("Force Update/Video Processor");
    forceEdid = flag("Force Update/EDID");
    forceStreamerApp = flag("Force Update/STREAMERAPP");
    forceUboot = flag("Force Update/UBOOT");
    forceUimage = flag("Force Update/UIMAGE");
    forceDtb = flag("Force Update/DTB");
    forceImage = flag("Force Update/IMAGE");
    lockValue = ini.contains(QLatin1String("Force Update/Lock")) ? ini.value(QLatin1String("Force Update/Lock")).toInt() : -1;

    checksumType = text("Checksums/type");
    if (!checksumType.isEmpty()) {
        usbCtrlChecksum = text("Checksums/USB Controller");
        pair("Checksums/Video Processor", vidProcChecksum, vidProcChecksum2);
        mjpegChecksum = text("Checksums/MJPEG Processor");
        vidProcS7Checksum = text("Checksums/Video Processor S7");
        mjpegS7Checksum = text("Checksums/MJPEG Processor S7");
        edidChecksum = text("Checksums/EDID");
        edidHdChecksum = text("Checksums/EDIDHD");
        streamerAppChecksum = text("Checksums/STREAMERAPP");
        scriptChecksum = text("Checksums/SCRIPT");
        bootloaderChecksum = text("Checksums/BOOTLOADER");
        imageChecksum = text("Checksums/IMAGE");
    }

    const bool camera = deviceType == QLatin1String("RAZEL") || deviceType == QLatin1String("OSKELT");
    const bool solvek = deviceType == QLatin1String("SOLVEK");
    if (deviceType.isEmpty()) {
        errorText = QStringLiteral("\"Updater.ini\" names no device type (Hardware/Device Type): %1").arg(path);
        return false;
    }
    if (!camera && (usbCtrlVersion.isEmpty() || usbCtrlFile.isEmpty())) {
        errorText = QStringLiteral("\"Updater.ini\" lacks the USB controller version or file: %1").arg(path);
        return false;
    }
    if (!camera && !solvek && (vidProcVersion.isEmpty() || vidProcFile.isEmpty())
        && (vidProcS7Version.isEmpty() || vidProcS7File.isEmpty())) {
        errorText = QStringLiteral("\"Updater.ini\" lacks the video processor version or file: %1").arg(path);
        return false;
    }

    // A name that could reach outside the package folder makes the whole package unusable.
    const std::pair<const char*, const QString*> names[] = {
        {"USB Controller", &usbCtrlFile}, {"Video Processor", &vidProcFile}, {"Video Processor", &vidProcFile2},
        {"MJPEG Processor", &mjpegFile}, {"Video Processor S7", &vidProcS7File}, {"MJPEG Processor S7", &mjpegS7File},
        {"EDID", &edidFile}, {"EDIDHD", &edidHdFile}, {"STREAMERAPP", &streamerAppFile}, {"UBOOT", &ubootFile},
        {"UIMAGE", &uimageFile}, {"DTB", &dtbFile}, {"SCRIPT", &scriptFile}, {"BOOTLOADER", &bootloaderFile},
        {"IMAGE", &imageFile},
    };
    for (const auto& [key, name] : names) {
        if (!isSafePackageFileName(*name)) {
            errorText = QStringLiteral("\"Updater.ini\" names a firmware file outside the package folder "
                                       "(Device Firmware/%1 = \"%2\"): %3")
                            .arg(QLatin1String(key), printable(*name), path);
            return false;
        }
    }

    errorText.clear();
    return true;
}
