#pragma once
// The register dumps of the Admin tab: every register of the video processor, an I2C chip or
// the SDI receiver read in turn, each line showing the register and its value. A register
// whose read fails shows "-1"; a device that has gone ends the dump there.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QUORVEXDevice;

struct RegisterDump {
    QString lines;
    bool deviceGone = false;
};

// Registers 0..last through `read` (nothing when the read failed), each as `line` filled with
// the register and the value in `digits` hex digits.
RegisterDump dumpRegisters(QUORVEXDevice& device, int last, int digits, const QString& line,
                           const std::function<std::optional<int>(int reg)>& read);

RegisterDump dumpVidProcRegisters(QUORVEXDevice& device, bool config);
RegisterDump dumpI2cRegisters(QUORVEXDevice& device, uint8_t chip);
RegisterDump dumpSdiRxRegisters(QUORVEXDevice& device);
