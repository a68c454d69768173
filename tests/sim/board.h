#pragma once
// The embedded Linux board of the streaming appliances, behind the device's serial link: the
// streaming program, a login prompt, a shell with the few commands the installer uses, and
// dd capturing the announced number of raw bytes into a small file system.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::sim {

struct BoardOptions {
    // The streaming program owns the console until it gets "q<QUIT>".
    bool streamerAppRunning = true;
    // A board that never says anything.
    bool silent = false;
};

class Board {
public:
    explicit Board(BoardOptions options);

    // Bytes from the host; what the board prints is appended to toHost.
    void receive(const uint8_t* bytes, int count, std::vector<uint8_t>& toHost);

    enum class Mode { StreamerApp, Login, Shell, Capture, Rebooted };
    Mode mode = Mode::StreamerApp;
    bool echo = true;
    bool silent = false;
    std::string cwd = "/home/root";
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> commands; // every shell line run, in order
    std::vector<std::string> executable;
    std::vector<std::string> services; // update-rc.d registrations
    bool echoWhenRebooted = false;

private:
    void line(const std::string& text, std::vector<uint8_t>& out);
    void print(const std::string& text, std::vector<uint8_t>& out);
    std::string absolute(const std::string& name) const;

    std::string pending_;
    std::string captureName_;
    long captureLeft_ = 0;
};

// Puts a board behind the device's UART (products 19, 21, 26, 27 carry one).
void attachBoard(int device, BoardOptions options = {});
// A copy of the board's state, or nothing when the device has no board.
std::optional<Board> board(int device);

} // namespace quorvex::sim
