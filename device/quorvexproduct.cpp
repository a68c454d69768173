/*
 * Holds the constant product tables and answers lookups on them: an id gives a name, a download
 * folder or a picture, and a name gives back an id. Lookups by id go through findProduct, which
 * scans the FX3 table first and then the non-FX3 one. The path functions build on one another,
 * from folder name to save path to file path, and an id without a row ends as an empty path.
 * Searches stop at the first match, so the order of rows is part of the data.
 */
#include "device/quorvexproduct.h"

#include "device/globalconfig.h"

namespace {

QString img(const char* file) { return QStringLiteral(":/resources/images/") + QString::fromLatin1(file); }

// The first two prefixes go with g and the last two with g7: getSerialNumberInfos picks the
// generator by which prefix matched. A prefix left out stays empty, and code that compares
// prefixes must skip empty ones, because every string starts with an empty string.
QUORVEXProduct row(int id, const char* name, const char* picture, const char* folder, const char* p1 = "", const char* p2 = "",
                   const char* p3 = "", const char* p4 = "", SingleBinGenerator g = SingleBinGenerator::None,
                   SingleBinGenerator g7 = SingleBinGenerator::None,
                   const char* picture2 = nullptr)
{
    QUORVEXProduct p;
    p.productId = id;
    p.name = QString::fromLatin1(name);
    p.imagePath = img(picture);
    p.imagePath2 = picture2 ? img(picture2) : QString();
    p.downloadFolderName = QString::fromLatin1(folder);
    p.serialPrefix1 = QString::fromLatin1(p1);
    p.serialPrefix2 = QString::fromLatin1(p2);
    p.serialPrefix3 = QString::fromLatin1(p3);
    p.serialPrefix4 = QString::fromLatin1(p4);
    p.singleBinGenerator = g;
    p.singleBinGeneratorS7 = g7;
    return p;
}

} // namespace

// One row more than the count does not compile, while a missing one would leave a default product
// with id 0 and no name at the end. Several rows share a prefix: BM stands in rows 4, 0x92C4 and
// 5, and a search by it stops at 4.
const std::array<QUORVEXProduct, 24> QUORVEXProductListFX3 = [] {
    constexpr SingleBinGenerator G1 = SingleBinGenerator::CastrunBrimoltFendral;
    constexpr SingleBinGenerator G2 = SingleBinGenerator::Spartan7;
    return std::array<QUORVEXProduct, 24>{
        row(1, "HALBEX", "HALBEX.png", "halbex", "HX"),
        row(2, "HALBEX ", "HALBEX.png", "halbex", "HX"),
        row(4, "BRIMOLT", "BRIMOLT.png", "brimolt", "BM", "", "BML", "BMS", G1, G2),
        row(0x92C4, "BRIMOLT", "BRIMOLT.png", "brimolt", "BM", "", "BML", "BMS", G1, G2),
        row(5, "BRIMOLT ", "BRIMOLT.png", "brimolt", "BM", "", "BML", "BMS", G1, G2),
        row(16, "FENDRAL", "FENDRAL.png", "brimolt", "FN", "", "FNL", "FNS", G1, G2),
        row(9, "JOLTAVER", "JOLTAVER.png", "joltaver", "JT"),
        row(11, "GORVANTE", "GORVANTE.png", "gorvante", "GV", "", "GVL", "GVS", SingleBinGenerator::None, G2),
        row(13, "KOVRIN", "KOVRIN.png", "kovrin"),
        row(20, "KOVRIN ", "KOVRIN.png", "kovrin"),
        row(14, "LUMBRA", "LUMBRA.png", "lumbra", "LB"),
        row(15, "LUMBRA ", "LUMBRA.png", "lumbra", "LB", "", "LBL", "LBS", SingleBinGenerator::None, G2),
        row(19, "MORGALT", "MORGALT.png", "morgalt"),
        row(26, "MORGALT ", "MORGALT.png", "morgalt", "MG", "", "MGL", "MGS", SingleBinGenerator::None, G2),
        row(22, "NIVRAK", "NIVRAK.png", "nivrak"),
        row(18, "NIVRAK ", "NIVRAK.png", "nivrak"),
        row(21, "PRAVON", "PRAVON.png", "pravon"),
        row(27, "PRAVON ", "PRAVON.png", "pravon", "PV", "", "PVL", "PVS", SingleBinGenerator::None, G2),
        row(6, "TORVELD", "TORVELD.png", "torveld"),
        row(23, "URMSTADE", "URMSTADE.png", "urmstade"),
        row(12, "MARVOLDHUB", "sanvelo.png", "marvoldhub"),
        row(24, "CASTRUN", "castrun.png", "castrun", "CQ", "CZ", "CZL", "CZS", G1, G2, "castrun-new-enclosure.png"),
        row(25, "VELDRAK", "veldrak.png", "veldrak"),
        row(31, "DELMORA", "delmora.png", "delmora", "DK", "", "DKL", "DKS", G1, G2),
    };
}();

const std::array<QUORVEXProduct, 3> QUORVEXProductListNonFx3 = {
    row(28, "SOLVEK", "SOLVEK.png", "solvek", "SV"),
    row(30, "RAZEL", "razel.png", "razel", "RZ"),
    row(32, "OSKELT", "oskelt.png", "oskelt", "OZ"),
};

// Default rows with id 0 and no name fill the array up to its size, so a reader of this table must
// pass over them. findProduct does not look here: id 29 gives null.
const std::array<QUORVEXProduct, 3> QUORVEXProductListNonFx3Bricked = {
    row(29, "SOLVEK", "SOLVEK.png", "solvek", "SV"),
    QUORVEXProduct{},
    QUORVEXProduct{},
};

// The result points into a constant table with static lifetime, so the caller must not free it.
const QUORVEXProduct* findProduct(int productId)
{
    for (const QUORVEXProduct& p : QUORVEXProductListFX3)
        if (p.productId == productId)
            return &p;
    for (const QUORVEXProduct& p : QUORVEXProductListNonFx3)
        if (p.productId == productId)
            return &p;
    return nullptr;
}

QString getDeviceDownloadFolderName(int productId)
{
    const QUORVEXProduct* p = findProduct(productId);
    return p ? p->downloadFolderName : QStringLiteral("UNKNOWN");
}

QString getDeviceDownloadSavePath(int productId)
{
    const QString word = getDeviceDownloadFolderName(productId);
    // UNKNOWN is what the folder lookup answers for an id without a row. It becomes an empty path
    // here, so that no folder of that name is built.
    if (word.isEmpty() || word == QLatin1String("UNKNOWN"))
        return QString();
    // The two-argument arg() fills both places in one pass, so a %2 inside the temporary path
    // stays plain text.
    return QStringLiteral("%1/%2").arg(GlobalConfig::getQuorvexTempPath(), word);
}

QString getDeviceDownloadFileSavePath(int productId, QString fileName)
{
    const QString folder = getDeviceDownloadSavePath(productId);
    if (folder.isEmpty())
        return QString();
    return QStringLiteral("%1/%2").arg(folder, fileName);
}

QString getDeviceUpdaterPath(int productId) { return getDeviceDownloadFileSavePath(productId, QStringLiteral("Updater.ini")); }

// Names are compared exactly, and a trailing space tells some rows apart: "HALBEX" gives 1,
// "HALBEX " gives 2. Going from id to name and back can change the id: 0x92C4 is named "BRIMOLT",
// which gives 4, the earlier row. No match gives -1.
int getDeviceId(QString productString)
{
    for (const QUORVEXProduct& p : QUORVEXProductListFX3)
        if (p.name == productString)
            return p.productId;
    for (const QUORVEXProduct& p : QUORVEXProductListNonFx3)
        if (p.name == productString)
            return p.productId;
    return -1;
}

QString getDeviceName(int productId)
{
    const QUORVEXProduct* p = findProduct(productId);
    return p ? p->name : QString();
}

QString getDeviceImagePath(int productId, QString serialNumber)
{
    const QUORVEXProduct* p = findProduct(productId);
    if (!p)
        return QString();
    // Only a row with a second picture looks at the serial. For id 24 a serial starting with CZ
    // gets castrun-new-enclosure.png, while one starting with CQ, or an empty one, gets
    // castrun.png.
    if (!serialNumber.isEmpty() && !p->imagePath2.isEmpty()) {
        for (const QString* prefix : {&p->serialPrefix2, &p->serialPrefix3, &p->serialPrefix4})
            if (!prefix->isEmpty() && serialNumber.startsWith(*prefix))
                return p->imagePath2;
    }
    return p->imagePath;
}
