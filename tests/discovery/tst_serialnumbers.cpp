// What a serial number tells: its product row, the factory image that fits it and whether its
// format is valid.
#include "device/serialnumbers.h"

#include <QTest>

// Feeds serial texts to getSerialNumberInfos() and checks the product, the image name, the image
// generator and the two verdicts it returns. found and valid are separate answers: a known prefix
// is enough for a product and, where there is one, an image, even if the rest of the serial is
// malformed. Generators are compared with the product table itself, so a row names a table index
// and not a function.
class SerialNumbersTest : public QObject {
    Q_OBJECT

private slots:
    void lookup_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("productId");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("generatorRow"); // FX3 row whose generator fits, -1 none
        QTest::addColumn<bool>("s7");

        QTest::newRow("empty") << "" << false << false << 0 << "" << -1 << false;
        // GVL3521234 reads as prefix GVL, year 3, week 52 and number 1234. Weeks 01 and 52 are
        // accepted, while 00 and 53 make the serial invalid but keep product and image.
        QTest::newRow("GVL week 52 valid, S7 image") << "GVL3521234" << true << true << 11 << "factory_image_s7.bin" << 7 << true;
        QTest::newRow("GVL week 53") << "GVL3531234" << true << false << 11 << "factory_image_s7.bin" << 7 << true;
        QTest::newRow("GVL week 00") << "GVL3001234" << true << false << 11 << "factory_image_s7.bin" << 7 << true;
        QTest::newRow("GVL week 01") << "GVL3011234" << true << true << 11 << "factory_image_s7.bin" << 7 << true;
        // The third letter picks the image: L gives the S7 file, D the plain one, both for product
        // 11 and table row 7.
        QTest::newRow("GVD: 2 MiB image, no generator") << "GVD3011234" << true << true << 11 << "factory_image.bin" << 7 << false;
        QTest::newRow("BML is product 4, not 0x92C4") << "BML2101234" << true << true << 4 << "factory_image_s7.bin" << 2 << true;
        QTest::newRow("BMD is product 4, 2 MiB") << "BMD2101234" << true << true << 4 << "factory_image.bin" << 2 << false;
        QTest::newRow("CZ second prefix") << "CZM2101234" << true << true << 24 << "factory_image.bin" << 21 << false;
        QTest::newRow("CZS fourth prefix") << "CZS2101234" << true << true << 24 << "factory_image_s7.bin" << 21 << true;
        QTest::newRow("SV with D not valid") << "SVD1201234" << true << false << 28 << "" << -1 << false;
        QTest::newRow("SV with X valid") << "SVX1201234" << true << true << 28 << "" << -1 << false;
        QTest::newRow("RZ with O valid") << "RZO5101234" << true << true << 30 << "" << -1 << false;
        QTest::newRow("OZ with L not valid") << "OZL5101234" << true << false << 32 << "" << -1 << false;
        QTest::newRow("lower case matches nothing") << "gvl3521234" << false << false << 0 << "" << -1 << false;
        QTest::newRow("eleven characters") << "GVL35212345" << true << false << 11 << "factory_image_s7.bin" << 7 << true;
        QTest::newRow("letter in the year") << "GVLA521234" << true << false << 11 << "factory_image_s7.bin" << 7 << true;
        QTest::newRow("letter in the number") << "GVL352123X" << true << false << 11 << "factory_image_s7.bin" << 7 << true;
        // U+0663 is an Arabic-Indic digit three. The escape takes exactly four hex digits, so the
        // 521234 after it are ordinary characters and the serial has ten.
        QTest::newRow("other digits count as digits") << QString::fromUtf8("GVL\u0663521234") << true << true << 11
                                                      << "factory_image_s7.bin" << 7 << true;
        // X is not a valid third letter here, yet the product is still found and the image falls
        // back to the plain file.
        QTest::newRow("wrong third letter") << "GVX3521234" << true << false << 11 << "factory_image.bin" << 7 << false;
        QTest::newRow("unknown prefix with valid shape") << "QQL3521234" << false << false << 0 << "" << -1 << false;
    }
    void lookup()
    {
        QFETCH(QString, serial);
        QFETCH(bool, found);
        QFETCH(bool, valid);
        QFETCH(int, productId);
        QFETCH(QString, fileName);
        QFETCH(int, generatorRow);
        QFETCH(bool, s7);

        const SerialNumberInfos infos = getSerialNumberInfos(serial);
        QCOMPARE(infos.found, found);
        QCOMPARE(infos.valid, valid);
        QCOMPARE(infos.product.productId, productId);
        QCOMPARE(infos.singleBinFileName, fileName);
        // -1 must not reach the table lookup, where the cast to size_t would turn it into a huge
        // index.
        if (generatorRow < 0) {
            QVERIFY(infos.singleBinGenerator == SingleBinGenerator::None);
        } else {
            // The index depends on the order of the table, so adding a row before it shifts the
            // numbers used above. The name comparison below helps to notice that.
            const QUORVEXProduct& row = QUORVEXProductListFX3[static_cast<size_t>(generatorRow)];
            QVERIFY(infos.singleBinGenerator == (s7 ? row.singleBinGeneratorS7 : row.singleBinGenerator));
            QCOMPARE(infos.product.name, row.name);
        }
        if (!found)
            QVERIFY(infos.product.name.isEmpty());
    }
};

QTEST_GUILESS_MAIN(SerialNumbersTest)
#include "tst_serialnumbers.moc"
