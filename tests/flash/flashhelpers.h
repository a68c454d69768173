#pragma once
// Shared pieces of the flash and console tests: what the device told the user, image bytes,
// and host objects on simulated devices.
#include "device/globalconfig.h"
#include "device/simhost.h"
#include "sim/flash.h"
#include "sim/simulator.h"
#include "testbytes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvex::test {

// Everything the operations reported through the shared configuration, in order.
struct Told {
    struct Status {
        QString text;
        QString icon;
        size_t progressBefore; // progress reports made before this status line
    };
    static inline std::vector<Status> statuses;
    static inline std::vector<int> progress;
    // Called inside each progress report, e.g. to look into the device at that moment.
    static inline std::function<void(int)> onProgress;

    static void status(QString text, QString icon) { statuses.push_back({text, icon, progress.size()}); }
    static void percent(int value)
    {
        progress.push_back(value);
        if (onProgress)
            onProgress(value);
    }
    static void install()
    {
        statuses.clear();
        progress.clear();
        onProgress = nullptr;
        GlobalConfig& config = GlobalConfig::getInstance();
        config.statusReporter = &Told::status;
        config.progressReporter = &Told::percent;
        config.processEventsHandler = nullptr;
    }
    static Status last() { return statuses.empty() ? Status{} : statuses.back(); }
    static QStringList texts()
    {
        QStringList all;
        for (const Status& s : statuses)
            all << s.text;
        return all;
    }
};

inline QByteArray flashBytes(int id, uint32_t address, uint32_t count) { return bytesOf(sim::flashContents(id, address, count)); }

// A simulated device of that product and hardware code, and the host's object for it.
struct Plugged {
    int id = 0;
    std::shared_ptr<QUORVEXDevice> device;
};

inline Plugged plugDevice(int product, int hardwareCode, std::chrono::microseconds latency = {})
{
    sim::DeviceDescription desc;
    desc.productId = uint16_t(product);
    desc.hardwareCode = uint8_t(hardwareCode);
    desc.latency = latency;
    Plugged p;
    p.id = sim::plug(desc);
    p.device = connectHost(p.id);
    return p;
}

// The command messages (report bytes 2 on) that the device received, by command byte.
inline std::vector<QByteArray> received(int id, int command = -1)
{
    std::vector<QByteArray> out;
    for (const auto& report : sim::commandLog(id)) {
        if (report.size() < 3 || (command >= 0 && report[2] != command))
            continue;
        out.push_back(QByteArray(reinterpret_cast<const char*>(report.data()) + 2, qsizetype(report.size()) - 2));
    }
    return out;
}

inline long countCommands(int id, int command) { return long(received(id, command).size()); }

} // namespace quorvex::test
