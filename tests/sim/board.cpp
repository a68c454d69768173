/*
 * Plays a small Linux console for host code at the other end of a simulated UART. Incoming bytes
 * pass through receive, which either stores them in the file being captured or gathers them up to
 * a CR or LF and hands the text to line. What line does depends on the mode, and its commands move
 * the board from one mode to the next. Printed text collects in the caller's vector, which
 * boardReceive appends to the queue the host reads from. Until attachBoard has run for a device,
 * boardReceive drops its bytes.
 */
#include "sim/board.h"

#include "sim/firmware.h"
#include "sim/simulator.h"

#include <sstream>

namespace quorvex::sim {

Board::Board(BoardOptions options)
    : mode(options.streamerAppRunning ? Mode::StreamerApp : Mode::Login)
    , silent(options.silent)
{
}

void Board::print(const std::string& text, std::vector<uint8_t>& out)
{
    // Silence holds back the text only; modes, files and recorded commands still change.
    if (!silent)
        out.insert(out.end(), text.begin(), text.end());
}

std::string Board::absolute(const std::string& name) const
{
    if (!name.empty() && name[0] == '/')
        return name;
    // The root case avoids a double slash: "a" becomes "/a" under "/" and "/home/root/a" under
    // "/home/root". Dot segments stay in the path as plain text.
    return cwd == "/" ? "/" + name : cwd + "/" + name;
}

void Board::receive(const uint8_t* bytes, int count, std::vector<uint8_t>& out)
{
    for (int i = 0; i < count; ++i) {
        const char c = char(bytes[i]);
        // The mode is looked at again for each byte, so one call can hold a dd line, its data and
        // the next command. Data is taken before the line-end test, so 0x0A and 0x0D are stored
        // like other bytes. After a dd line ended by CR, a following LF already counts as the
        // first data byte.
        if (mode == Mode::Capture) {
            files[captureName_].push_back(uint8_t(c));
            if (--captureLeft_ == 0) {
                mode = Mode::Shell;
                print("root@imx6:" + cwd + "# ", out);
            }
            continue;
        }
        if (mode == Mode::Rebooted)
            continue;
        // The tty echoes what is typed at the login prompt and in the shell; the streaming
        // program runs it raw, without echo.
        if (echo && (mode == Mode::Shell || mode == Mode::Login))
            print(std::string(1, c), out);
        if (c == '\n' || c == '\r') {
            std::string text;
            // Empties pending_ before the command runs, so the next byte starts a new line.
            text.swap(pending_);
            line(text, out);
        } else {
            pending_ += c;
        }
    }
}

void Board::line(const std::string& text, std::vector<uint8_t>& out)
{
    switch (mode) {
    case Mode::StreamerApp:
        // Other lines are swallowed without an answer. No login prompt follows the stop message;
        // the next line that is not "root" brings it out.
        if (text.find("<QUIT>") != std::string::npos) {
            mode = Mode::Login;
            print("\r\nStreamerApp stopped\r\n", out);
        }
        return;
    case Mode::Login:
        if (text == "root") {
            mode = Mode::Shell;
            print("\r\nroot@imx6:" + cwd + "# ", out);
        } else {
            print("\r\nimx6 login: ", out);
        }
        return;
    case Mode::Capture:
    case Mode::Rebooted:
        return;
    case Mode::Shell:
        break;
    }

    if (text.empty()) {
        print("\r\nroot@imx6:" + cwd + "# ", out);
        return;
    }
    commands.push_back(text);
    std::istringstream words(text);
    std::string command;
    words >> command;
    std::string reply;
    if (command == "uname") {
        reply = "Linux imx6 4.1.15 #1 SMP PREEMPT armv7l GNU/Linux\r\n";
    } else if (command == "echo") {
        const auto redirect = text.find(" > ");
        if (redirect != std::string::npos) {
            // 5 skips "echo " and 3 skips " > ". For "echo hi > f" the redirect is at 7, so two
            // characters from 5 give "hi" and the name starts at 10.
            const std::string content = text.substr(5, redirect - 5) + "\n";
            files[absolute(text.substr(redirect + 3))] = std::vector<uint8_t>(content.begin(), content.end());
        }
    } else if (command == "stty") {
        if (text.find("-raw echo") != std::string::npos)
            echo = true;
        else if (text.find("raw -echo") != std::string::npos)
            echo = false;
    } else if (command == "dd") {
        std::string word, name;
        long n = -1;
        while (words >> word) {
            if (word.rfind("count=", 0) == 0)
                n = std::stol(word.substr(6));
            else if (word.rfind("of=", 0) == 0)
                name = word.substr(3);
        }
        // Returns without a prompt, because receive prints it once the last byte has arrived:
        // count=3 goes 3, 2, 1, 0. A count of 0 must not enter Capture, since the first decrement
        // would give -1 and miss the test for 0.
        if (n > 0 && !name.empty()) {
            captureName_ = absolute(name);
            files[captureName_].clear();
            captureLeft_ = n;
            mode = Mode::Capture;
            return;
        }
        if (n == 0 && !name.empty())
            files[absolute(name)].clear();
    } else if (command == "cd") {
        std::string dir;
        words >> dir;
        cwd = absolute(dir);
    } else if (command == "/bin/chmod") {
        std::string flag, name;
        words >> flag >> name;
        executable.push_back(absolute(name));
    } else if (command == "/usr/sbin/update-rc.d") {
        std::string name;
        words >> name;
        services.push_back(name);
    } else if (command == "reboot") {
        echoWhenRebooted = echo;
        mode = Mode::Rebooted;
        return;
    } else if (command == "./StreamerApp") {
        reply = "StreamerApp 1.0.0\r\n";
    } else {
        reply = "-sh: " + command + ": not found\r\n";
    }
    print("\r\n" + reply + "root@imx6:" + cwd + "# ", out);
}

namespace firmware {

void boardReceive(State& state, const uint8_t* bytes, int count)
{
    if (!state.board)
        return;
    std::vector<uint8_t> out;
    state.board->receive(bytes, count, out);
    // Appended at the end, so answers the host has not read yet keep their place ahead of these.
    state.uartToHost.insert(state.uartToHost.end(), out.begin(), out.end());
}

} // namespace firmware

void attachBoard(int device, BoardOptions options)
{
    withFirmwareState(device, [&](firmware::State& s) { s.board = std::make_shared<Board>(options); });
}

std::optional<Board> board(int device)
{
    // Copied inside the callback, so bytes received later do not change what the caller holds.
    std::optional<Board> copy;
    withFirmwareState(device, [&](firmware::State& s) {
        if (s.board)
            copy = *s.board;
    });
    return copy;
}

} // namespace quorvex::sim
