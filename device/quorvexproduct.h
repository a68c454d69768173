#pragma once
// The maker's products: three constant tables and the lookups over them.
#include <QString>

#include <array>

// Which factory-image generator fits a row. The builders belong to the update layer
// (singleBinGeneratorFor in update/factoryimage.h); this layer only names them.
enum class SingleBinGenerator { None, CastrunBrimoltFendral, Spartan7 };

struct QUORVEXProduct {
    int productId = 0;
    QString name;
    QString imagePath;
    QString imagePath2;
    QString downloadFolderName;
    QString serialPrefix1;
    QString serialPrefix2;
    QString serialPrefix3;
    QString serialPrefix4;
    SingleBinGenerator singleBinGenerator = SingleBinGenerator::None;
    SingleBinGenerator singleBinGeneratorS7 = SingleBinGenerator::None;
};

extern const std::array<QUORVEXProduct, 24> QUORVEXProductListFX3;
extern const std::array<QUORVEXProduct, 3> QUORVEXProductListNonFx3;
extern const std::array<QUORVEXProduct, 3> QUORVEXProductListNonFx3Bricked;

QString getDeviceDownloadFolderName(int productId);
QString getDeviceDownloadSavePath(int productId);
QString getDeviceDownloadFileSavePath(int productId, QString fileName);
QString getDeviceUpdaterPath(int productId);
int getDeviceId(QString productString);
QString getDeviceName(int productId);
QString getDeviceImagePath(int productId, QString serialNumber);
// The first row with that product id in either table, or null.
const QUORVEXProduct* findProduct(int productId);
