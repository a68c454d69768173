#pragma once
// A long job of many reads (a register dump, "Get All Registers Values") on a device that has
// gone would wait out every read in turn: minutes to hours, and a message for each. The watch
// tells from the reads' failures when the device is gone, so that the job ends and says so
// once. Gone means: a read failed and the device can no longer be opened, or
// kTimeoutsInARow reads in a row each failed only after waiting out their time. A read the
// device refused is an answer: the device is there. A read turned away because a job holds
// the device ends the job too: every later read would be, and nothing it shows would be the
// device's.
#include <QString>

#include <chrono>
#include <functional>

class QUORVEXDevice;

class DeviceWatch {
public:
    static constexpr int kTimeoutsInARow = 3;
    // The shortest wait for an answer is 200 ms; an answer, refusals included, comes within
    // milliseconds.
    static constexpr std::chrono::milliseconds kTimedOutAfter{150};

    enum class Read {
        Answered, // the read succeeded
        Refused,  // the device answered with an error
        TimedOut, // no answer in time; the device may still come back
        Gone,     // the device is gone: the job ends here
        Busy,     // another job holds the device: nothing was sent, and the job ends here
    };

    explicit DeviceWatch(QUORVEXDevice& device);

    // Runs one read of the job (true when it succeeded) and tells how it went. Once the device
    // is gone, nothing more is read.
    Read read(const std::function<bool()>& read);
    bool gone() const { return gone_; }
    bool busy() const { return busy_; }
    // True after a read that timed out, until a read is answered or refused.
    bool waitingForAnAnswer() const { return timeoutsInARow_ > 0; }

    // What the user is told once the job has ended because of it.
    static QString goneText();

private:
    bool stillOpens() const;

    QUORVEXDevice& device_;
    int timeoutsInARow_ = 0;
    bool gone_ = false;
    bool busy_ = false;
};
