#pragma once
// The register dumps of the Admin tab: every register of the video processor, an I2C chip or
// the SDI receiver read in turn, each line showing the register and its value. A register
// whose read fails shows "-1" and is named once above the lines; a device that has gone, or
// that a job has taken, ends the dump there.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QUORVEXDevice;
class WorkerJob;

struct RegisterDump {
    QString lines;
    int digits = 2;
    int registers = 0;      // in the dump's range
    std::vector<int> failed; // registers whose read failed, in order
    bool deviceGone = false;
    bool deviceBusy = false;
    bool cancelled = false;

    // What the dump says above its lines: why it ended early, and the registers not read
    // (the first few and how many more). Empty when every register was read.
    QString note() const;
};

// Registers 0..last through `read` (nothing when the read failed), each as `line` filled with
// the register and the value in `digits` hex digits. Run as a worker job, it reports its
// progress after each register and stops at the next one once cancelled.
RegisterDump dumpRegisters(QUORVEXDevice& device, int last, int digits, const QString& line,
                           const std::function<std::optional<int>(int reg)>& read, WorkerJob* job = nullptr);

// How a job over many rows names those that failed: the first few by name, then how many more.
inline constexpr size_t kNamedFailures = 5;
// names holds the first kNamedFailures (or fewer) of `total` names.
QString firstFewAndMore(const QStringList& names, size_t total);

RegisterDump dumpVidProcRegisters(QUORVEXDevice& device, bool config, WorkerJob* job = nullptr);
RegisterDump dumpI2cRegisters(QUORVEXDevice& device, uint8_t chip, WorkerJob* job = nullptr);
RegisterDump dumpSdiRxRegisters(QUORVEXDevice& device, WorkerJob* job = nullptr);
