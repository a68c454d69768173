#pragma once
// Shared pieces of the flash and console tests: what the device told the user, image bytes,
// and host objects on simulated devices.
#include "device/globalconfig.h"
#include "device/simhost.h"
#include "sim/flash.h"
#include "sim/simulator.h"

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

// Reproducible bytes that look like an image (every value occurs, zeros and 0xFF included).
inline QByteArray pattern(qsizetype size, uint32_t seed)
{
    QByteArray bytes(size, '\0');
    char* out = bytes.data();
    uint32_t x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x >> 24);
    }
    return bytes;
}

// An image of the USB controller: its first byte is 0x43.
inline QByteArray usbCtrlImage(qsizetype size, uint32_t seed)
{
    QByteArray image = pattern(size, seed);
    if (!image.isEmpty())
        image[0] = 0x43;
    return image;
}

inline QByteArray toBytes(const std::vector<uint8_t>& v) { return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size())); }

inline QByteArray flashBytes(int id, uint32_t address, uint32_t count) { return toBytes(sim::flashContents(id, address, count)); }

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
