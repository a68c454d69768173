#pragma once
// Factory single images: the whole SPI flash content of a device built on the USB controller,
// laid out from an update package into one file in the package folder, for production
// programmers. The product rows carry pointers to these two.
#include "device/quorvexproduct.h"

#include <QString>

class QUORVEXUpdatePackage;

// The 2 MiB image "factory_image.bin"; its path, or empty when it was not written.
QString singleBinGenerator_castrun_brimolt_fendral(const QUORVEXUpdatePackage& package);
// The 4 MiB image of the S7 hardware, "factory_image_s7.bin"; its path, or empty.
QString singleBinGenerator_spartan7(const QUORVEXUpdatePackage& package);

// The builder a product row names; null for a row without one.
using SingleBinGeneratorFunction = QString (*)(const QUORVEXUpdatePackage& package);
SingleBinGeneratorFunction singleBinGeneratorFor(SingleBinGenerator generator);
