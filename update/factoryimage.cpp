#include "update/factoryimage.h"

#include "update/quorvexupdatepackage.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <vector>

namespace {

// The data of a video-processor or MJPEG area starts this far behind the area's header.
constexpr qint64 kAreaDataOffset = 0x100;

struct ImagePart {
    QString fileName;
    qint64 offset;
    qint64 end; // where the next part begins: nothing may be written from here on
    bool withHeader;
    bool required; // else only when the package names a file
};

void say(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// Reads a part afresh, under the rules of every package file: a name that could leave the
// package folder, a link, or anything but a regular file reads as empty; a file that cannot
// fit its place is refused before any of it is read.
QByteArray readPart(const QString& dir, const QString& name, qint64 capacity, bool* tooLarge)
{
    *tooLarge = false;
    if (name.isEmpty() || !isSafePackageFileName(name))
        return {};
    QByteArray data;
    const PackageFileResult result = readPackageFile(dir, name, capacity, &data);
    *tooLarge = result == PackageFileResult::TooLarge;
    return data;
}

QString generate(const QUORVEXUpdatePackage& package, qint64 imageSize, const QString& imageName, const std::vector<ImagePart>& parts)
{
    if (package.packageDir.isEmpty()) {
        say(QStringLiteral("could not read a file to gather data while trying to generate single binary factory "
                           "programmation file\n"));
        return {};
    }
    QByteArray image(imageSize, char(0xFF));
    for (const ImagePart& part : parts) {
        if (!part.required && part.fileName.isEmpty())
            continue;
        const qint64 dataStart = part.offset + (part.withHeader ? kAreaDataOffset : 0);
        const qint64 capacity = part.end - dataStart;
        bool tooLarge = false;
        const QByteArray data = readPart(package.packageDir, part.fileName, capacity, &tooLarge);
        if (tooLarge) {
            say(QStringLiteral("firmware file %1 does not fit its %2 bytes in the single binary factory programmation file\n")
                    .arg(part.fileName)
                    .arg(capacity));
            return {};
        }
        if (data.isEmpty()) {
            say(QStringLiteral("could not read a file to gather data while trying to generate single binary factory "
                               "programmation file\n"));
            return {};
        }
        if (part.withHeader) {
            const quint32 length = quint32(data.size());
            quint8 header[5];
            quint8 sum = 0;
            for (int i = 0; i < 4; ++i) {
                header[i] = quint8(length >> (8 * i));
                sum = quint8(sum + header[i]);
            }
            header[4] = quint8(-sum);
            std::copy(header, header + 5, image.begin() + part.offset);
        }
        std::copy(data.begin(), data.end(), image.begin() + dataStart);
    }

    const QString outPath = package.packageDir + QLatin1Char('/') + imageName;
    QSaveFile out(outPath);
    bool written = out.open(QIODevice::WriteOnly);
    if (written)
        written = out.write(image) == image.size() && out.commit();
    if (!written) {
        out.cancelWriting();
        // A file left from an earlier run must not pass for this package's image.
        QFile::remove(outPath);
        say(QStringLiteral("could not write single binary factory programmation file\n"));
        return {};
    }
    return outPath;
}

} // namespace

QString singleBinGenerator_castrun_brimolt_fendral(const QUORVEXUpdatePackage& p)
{
    return generate(p, 0x200000, QStringLiteral("factory_image.bin"),
                    {
                        {p.usbCtrlFile, 0x000000, 0x030000, false, true},
                        {p.vidProcFile, 0x030000, 0x0FEF00, true, true},
                        {p.edidFile, 0x0FEF00, 0x0FF000, false, true},
                        {p.edidHdFile, 0x0FF000, 0x100000, false, true},
                        {p.mjpegFile, 0x100000, 0x200000, true, true},
                    });
}

QString singleBinGenerator_spartan7(const QUORVEXUpdatePackage& p)
{
    return generate(p, 0x400000, QStringLiteral("factory_image_s7.bin"),
                    {
                        {p.usbCtrlFile, 0x000000, 0x030000, false, true},
                        {p.vidProcS7File, 0x030000, 0x200000, true, true},
                        {p.mjpegS7File, 0x200000, 0x3FEF00, true, false},
                        {p.edidFile, 0x3FEF00, 0x3FF000, false, false},
                        {p.edidHdFile, 0x3FF000, 0x400000, false, false},
                    });
}

SingleBinGeneratorFunction singleBinGeneratorFor(SingleBinGenerator generator)
{
    switch (generator) {
    case SingleBinGenerator::CastrunBrimoltFendral:
        return &singleBinGenerator_castrun_brimolt_fendral;
    case SingleBinGenerator::Spartan7:
        return &singleBinGenerator_spartan7;
    case SingleBinGenerator::None:
        break;
    }
    return nullptr;
}
