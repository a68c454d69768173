#pragma once
// The register dumps of the Admin tab: every register of the video processor, an I2C chip or
// the SDI receiver read in turn, each line showing the register and its value. A register
// whose read fails shows "-1"; a device that has gone, or that a job has taken, ends the dump
// there.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QUORVEXDevice;
class WorkerJob;

struct RegisterDump {
    QString lines;
    bool deviceGone = false;
    bool deviceBusy = false;
    bool cancelled = false;
};

// Registers 0..last through `read` (nothing when the read failed), each as `line` filled with
// the register and the value in `digits` hex digits. Run as a worker job, it reports its
// progress after each register and stops at the next one once cancelled.
RegisterDump dumpRegisters(QUORVEXDevice& device, int last, int digits, const QString& line,
                           const std::function<std::optional<int>(int reg)>& read, WorkerJob* job = nullptr);

RegisterDump dumpVidProcRegisters(QUORVEXDevice& device, bool config, WorkerJob* job = nullptr);
RegisterDump dumpI2cRegisters(QUORVEXDevice& device, uint8_t chip, WorkerJob* job = nullptr);
RegisterDump dumpSdiRxRegisters(QUORVEXDevice& device, WorkerJob* job = nullptr);
