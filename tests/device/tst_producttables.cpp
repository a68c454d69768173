// The product tables and the lookups over them.
#include "device/globalconfig.h"
#include "device/quorvexproduct.h"

#include <QTest>

namespace {

// The leading colon marks a path in Qt's compiled-in resources. Only tables() builds on this
// prefix; the rows of lookup_data() spell their paths out in full, so moving the pictures means
// changing both.
const QString kImages = QStringLiteral(":/resources/images/");

} // namespace

// Qt Test calls lookup() once for each row that lookup_data() adds, pairing the two by the _data
// suffix. tables() has no data slot and runs once, reading the arrays directly instead of going
// through the lookups.
class TestProducts : public QObject {
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void tables();
};

// Each row names a function as text and carries its inputs. lookup() fetches the columns by these
// names and types, so a column must be changed in both places. Where a function takes no id or no
// argument, the row holds 0 or a null string that lookup() leaves unused.
void TestProducts::lookup_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected"); // "%W" stands for the work folder

    const QString none;
    // clang-format off
    QTest::newRow("folder of 29 (switch boot loader)") << "getDeviceDownloadFolderName" << 29 << none << "UNKNOWN";
    QTest::newRow("folder of 0")                   << "getDeviceDownloadFolderName" << 0 << none << "UNKNOWN";
    QTest::newRow("folder of 3")                   << "getDeviceDownloadFolderName" << 3 << none << "UNKNOWN";
    // Ids may share a download folder: 16 and 0x92C4 both lead to brimolt, so a folder name does
    // not lead back to one product.
    QTest::newRow("folder of 16 is the BRIMOLT's") << "getDeviceDownloadFolderName" << 16 << none << "brimolt";
    QTest::newRow("folder of 0x92C4")              << "getDeviceDownloadFolderName" << 0x92C4 << none << "brimolt";
    QTest::newRow("folder of 12")                  << "getDeviceDownloadFolderName" << 12 << none << "marvoldhub";
    QTest::newRow("folder of 28")                  << "getDeviceDownloadFolderName" << 28 << none << "solvek";
    QTest::newRow("folder of 32")                  << "getDeviceDownloadFolderName" << 32 << none << "oskelt";
    // An id without a folder gives an empty path, not the work folder with UNKNOWN appended. The
    // file path and Updater.ini rows expect the same, so callers can test for an empty string.
    QTest::newRow("save path of 29")               << "getDeviceDownloadSavePath" << 29 << none << "";
    QTest::newRow("save path of 0")                << "getDeviceDownloadSavePath" << 0 << none << "";
    QTest::newRow("save path of 3")                << "getDeviceDownloadSavePath" << 3 << none << "";
    QTest::newRow("save path of 14")               << "getDeviceDownloadSavePath" << 14 << none << "%W/lumbra";
    QTest::newRow("save path of 30")               << "getDeviceDownloadSavePath" << 30 << none << "%W/razel";
    QTest::newRow("file path of 31")               << "getDeviceDownloadFileSavePath" << 31 << "fx3.img" << "%W/delmora/fx3.img";
    QTest::newRow("file path of 29")               << "getDeviceDownloadFileSavePath" << 29 << "fx3.img" << "";
    QTest::newRow("Updater.ini of 14")             << "getDeviceUpdaterPath" << 14 << none << "%W/lumbra/Updater.ini";
    QTest::newRow("Updater.ini of 29")             << "getDeviceUpdaterPath" << 29 << none << "";
    QTest::newRow("Updater.ini of 0")              << "getDeviceUpdaterPath" << 0 << none << "";
    // 4 and 0x92C4 both carry the name BRIMOLT. The row of 4 comes first in the table, so the
    // search by name ends there; swapping the two rows would turn this answer into 0x92C4.
    QTest::newRow("id of BRIMOLT is the first row")<< "getDeviceId" << 0 << "BRIMOLT" << "4";
    // The trailing space belongs to the name and is all that separates 5 from 4. Trimming the
    // argument or the table's names would merge the two products.
    QTest::newRow("id of 'BRIMOLT '")              << "getDeviceId" << 0 << "BRIMOLT " << "5";
    QTest::newRow("id of brimolt")                 << "getDeviceId" << 0 << "brimolt" << "-1";
    QTest::newRow("id of SOLVEK")                  << "getDeviceId" << 0 << "SOLVEK" << "28";
    QTest::newRow("id of OSKELT")                  << "getDeviceId" << 0 << "OSKELT" << "32";
    QTest::newRow("id of 'KOVRIN '")               << "getDeviceId" << 0 << "KOVRIN " << "20";
    // The spare rows of the bricked table have an empty name and id 0, so a match on one of them
    // would show up here as 0 instead of -1.
    QTest::newRow("id of the empty string")        << "getDeviceId" << 0 << "" << "-1";
    QTest::newRow("id of ' BRIMOLT'")              << "getDeviceId" << 0 << " BRIMOLT" << "-1";
    QTest::newRow("name of 20")                    << "getDeviceName" << 20 << none << "KOVRIN ";
    // 29 does have a row named SOLVEK in the bricked table, yet the lookups by id treat it as
    // unknown: no name, no picture, no save path.
    QTest::newRow("name of 29")                    << "getDeviceName" << 29 << none << "";
    QTest::newRow("name of 0x92C4")                << "getDeviceName" << 0x92C4 << none << "BRIMOLT";
    QTest::newRow("name of 30")                    << "getDeviceName" << 30 << none << "RAZEL";
    // The serial's first letters choose between the two pictures of 24. CZ is enough for the
    // second one, and CZL and CZS match through it; CQ, lower case cz and an empty serial get the
    // first.
    QTest::newRow("picture of 24, serial CZL")     << "getDeviceImagePath" << 24 << "CZL00012" << ":/resources/images/castrun-new-enclosure.png";
    QTest::newRow("picture of 24, serial CZS")     << "getDeviceImagePath" << 24 << "CZS00012" << ":/resources/images/castrun-new-enclosure.png";
    QTest::newRow("picture of 24, serial CZ")      << "getDeviceImagePath" << 24 << "CZ000012" << ":/resources/images/castrun-new-enclosure.png";
    QTest::newRow("picture of 24, serial CQ")      << "getDeviceImagePath" << 24 << "CQ000012" << ":/resources/images/castrun.png";
    QTest::newRow("picture of 24, serial cz")      << "getDeviceImagePath" << 24 << "czl00012" << ":/resources/images/castrun.png";
    QTest::newRow("picture of 24, no serial")      << "getDeviceImagePath" << 24 << "" << ":/resources/images/castrun.png";
    QTest::newRow("picture of 4, serial BML")      << "getDeviceImagePath" << 4 << "BML00001" << ":/resources/images/BRIMOLT.png";
    QTest::newRow("picture of 12")                 << "getDeviceImagePath" << 12 << "" << ":/resources/images/sanvelo.png";
    QTest::newRow("picture of 28")                 << "getDeviceImagePath" << 28 << "SV1" << ":/resources/images/SOLVEK.png";
    QTest::newRow("picture of 29")                 << "getDeviceImagePath" << 29 << "" << "";
    // clang-format on
}

void TestProducts::lookup()
{
    QFETCH(QString, function);
    QFETCH(int, productId);
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    // The work folder is known only at run time, so it is filled in here: "%W/razel" becomes that
    // folder followed by /razel. Rows without the mark stay as they are.
    expected.replace(QStringLiteral("%W"), GlobalConfig::getQuorvexTempPath());

    QString got;
    // A name that matches no branch ends in QFAIL, which leaves the function. Without it a
    // misspelled row that expects an empty string would pass, because got is still empty.
    if (function == QLatin1String("getDeviceDownloadFolderName"))
        got = getDeviceDownloadFolderName(productId);
    else if (function == QLatin1String("getDeviceDownloadSavePath"))
        got = getDeviceDownloadSavePath(productId);
    else if (function == QLatin1String("getDeviceDownloadFileSavePath"))
        got = getDeviceDownloadFileSavePath(productId, argument);
    else if (function == QLatin1String("getDeviceUpdaterPath"))
        got = getDeviceUpdaterPath(productId);
    else if (function == QLatin1String("getDeviceId"))
        got = QString::number(getDeviceId(argument));
    else if (function == QLatin1String("getDeviceName"))
        got = getDeviceName(productId);
    else if (function == QLatin1String("getDeviceImagePath"))
        got = getDeviceImagePath(productId, argument);
    else
        QFAIL("unknown function");
    // QString compares null and empty as equal, so rows expecting "" accept either from a lookup.
    QCOMPARE(got, expected);
}

void TestProducts::tables()
{
    // Row order decides every lookup; the tables hold exactly the maker's products.
    QList<int> fx3Ids;
    // Collects the ids in row order for the comparison below; the product name is the failure
    // message, so a wrong picture path points to its row.
    for (const QUORVEXProduct& p : QUORVEXProductListFX3) {
        fx3Ids << p.productId;
        QVERIFY2(p.imagePath.startsWith(kImages), qPrintable(p.name));
    }
    // Adding, dropping or moving a row fails here. The positions also matter to the checks below:
    // counted from 0, index 7 is product 11 and index 21 is product 24.
    QCOMPARE(fx3Ids, (QList<int>{1, 2, 4, 0x92C4, 5, 16, 9, 11, 13, 20, 14, 15, 19, 26, 22, 18, 21, 27, 6, 23, 12, 24, 25, 31}));
    QCOMPARE(QUORVEXProductListFX3[21].imagePath2, kImages + QStringLiteral("castrun-new-enclosure.png"));
    QCOMPARE(QUORVEXProductListFX3[21].serialPrefix2, QStringLiteral("CZ"));
    QCOMPARE(QUORVEXProductListFX3[7].serialPrefix1, QStringLiteral("GV"));
    // Prefix 2 is empty while prefix 4 is filled, so an empty prefix does not mark the end of the
    // list. GVS also starts with prefix 1, GV, so such a serial matches both.
    QVERIFY(QUORVEXProductListFX3[7].serialPrefix2.isEmpty());
    QCOMPARE(QUORVEXProductListFX3[7].serialPrefix4, QStringLiteral("GVS"));

    QCOMPARE(QUORVEXProductListNonFx3[0].productId, 28);
    QCOMPARE(QUORVEXProductListNonFx3[1].name, QStringLiteral("RAZEL"));
    QCOMPARE(QUORVEXProductListNonFx3[2].serialPrefix1, QStringLiteral("OZ"));
    QCOMPARE(QUORVEXProductListNonFx3[2].imagePath, kImages + QStringLiteral("oskelt.png"));

    const QUORVEXProduct& bootLoader = QUORVEXProductListNonFx3Bricked[0];
    QCOMPARE(bootLoader.productId, 29);
    QCOMPARE(bootLoader.name, QStringLiteral("SOLVEK"));
    QCOMPARE(bootLoader.downloadFolderName, QStringLiteral("solvek"));
    QCOMPARE(bootLoader.serialPrefix1, QStringLiteral("SV"));
    // The slots after the boot loader hold no product. Code that walks this table meets id 0,
    // empty strings and no generator there.
    for (int slot : {1, 2}) {
        const QUORVEXProduct& empty = QUORVEXProductListNonFx3Bricked[size_t(slot)];
        QCOMPARE(empty.productId, 0);
        QVERIFY(empty.name.isEmpty() && empty.imagePath.isEmpty() && empty.downloadFolderName.isEmpty());
        QVERIFY(empty.singleBinGenerator == SingleBinGenerator::None && empty.singleBinGeneratorS7 == SingleBinGenerator::None);
    }
}

// The guiless main creates a QCoreApplication, so the test needs no display. The moc include has
// to follow the class because its Q_OBJECT is in a .cpp file.
QTEST_GUILESS_MAIN(TestProducts)
#include "tst_producttables.moc"
