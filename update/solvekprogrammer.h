#pragma once
// The USB host switch's boot loader shows up as a drive "QUORVEX_BL" and a serial port, neither
// of which names the switch behind it. With two switches in their boot loaders at once nobody
// can tell whose drive takes whose firmware and whose port starts it, so one switch at a time is
// sent there, whoever programs it (the window's update, a bulk worker, the recovery, the
// administrator's "Program application"). QUORVEXDeviceManager::programSolvekApp takes the turn
// below for every one of them; the others wait theirs, in the order they asked.
#include <QString>

#include <cstdint>
#include <functional>

namespace SwitchProgrammer {

class Turn {
public:
    // Waits until every job that asked before has had its turn and ended it. While another job
    // holds the turn, waiting is called once, first, with that job's name.
    explicit Turn(const QString& job, const std::function<void(const QString& holder)>& waiting = {});
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    uint64_t ticket_;
};

// The job whose turn it is, empty when none.
QString holder();
// How many jobs hold the turn or wait for theirs.
uint64_t queued();

} // namespace SwitchProgrammer
