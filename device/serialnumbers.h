#pragma once
// What a serial number alone tells: its product row, the factory image that fits its hardware
// and whether it has the valid format.
#include "device/quorvexproduct.h"

#include <QString>

struct SerialNumberInfos {
    QUORVEXProduct product;
    SingleBinGenerator singleBinGenerator = SingleBinGenerator::None;
    QString singleBinFileName;
    bool valid = false;
    bool found = false;
};

// The serial is expected upper-cased already; prefixes are compared case-sensitively.
SerialNumberInfos getSerialNumberInfos(QString serialNumber);
