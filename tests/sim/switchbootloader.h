#pragma once
// The USB host switch's boot loader and the platform around it, as a simulated switch shows
// them. Told 0x23 := 0xFF, the switch leaves the bus and comes back as its boot loader
// (product 29 under its vendor id): that offers the folder a test gave as a drive named
// "QUORVEX_BL" and a serial port (a pseudo-terminal of its own). Once "Q#" arrives on that port
// the boot loader takes "FLASH.BIN" from the folder as the switch's program, the drive and the
// port go, and the switch returns as product 28, under a new path, reporting the versions its
// boot-image table gives for that program (sim/flashboot.h).
//
// The drives and ports reach the host through the platform's listers, which
// installPlatformListers() points at the simulated bus (plus any extra entries a test adds).
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::sim {

// The folder the switch's boot loader offers as its drive; empty (the default): it offers none.
void setSwitchBootLoaderFolder(int device, const std::string& folder);
// The path of the boot loader's serial port while it runs, else empty.
std::string switchBootLoaderPort(int device);
// Every byte the boot loader received on its serial port, over all its runs.
std::string switchBootLoaderReceived(int device);

// What a switch's boot loader went through, as it saw it: it started (the switch left its
// application for it), a file was written to its drive (closed after writing or moved in), the
// start command arrived. A write to the folder counts whenever the switch is plugged, in its
// boot loader or not. The sequence runs across all switches of the run, so that the logs of two
// switches show which came first.
struct SwitchBootLoaderEvent {
    enum class Kind { Started, DriveWritten, StartCommand };
    Kind kind = Kind::Started;
    uint64_t sequence = 0;
    std::chrono::steady_clock::time_point at{}; // on quorvex::clockNow()
    std::string file;                           // the file written, for DriveWritten
};
std::vector<SwitchBootLoaderEvent> switchBootLoaderLog(int device);
// What the boot loader last took as the switch's program (empty while it never took one).
std::vector<uint8_t> switchProgram(int device);
// Times the switch entered its boot loader.
int switchBootLoaderRuns(int device);
// Sends the switch into its boot loader as if it had been told to leave its application (a
// switch whose program has to be written again shows like this).
void enterSwitchBootLoader(int device);

// Drives and ports beyond those of the simulated devices, listed before them in the order added.
void addVolume(const QString& name, const QString& rootPath);
void addSerialPort(const QString& path, std::optional<uint16_t> vendorId, std::optional<uint16_t> productId);
void clearPlatformExtras();

// Points the platform's volume and serial-port listers at the simulated bus; uninstall
// restores the system's listers.
void installPlatformListers();
void uninstallPlatformListers();

} // namespace quorvex::sim
