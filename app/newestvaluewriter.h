#pragma once
// Writes a control's values to a device one at a time, the newest last.
//
// A device write lets the event loop run while it waits for a slow device, so a slider that
// moves on during the wait calls its slot again before the first write has returned. Written
// from inside the wait, the newer value would be followed by the end of the older write, whose
// label (and anything else it does afterwards) would then show the older value. Here a value
// that arrives during a write is only kept; when the write in flight ends, the newest value kept
// is written in turn. Values in between are skipped: the device only ever needs the last one.
//
// A value is kept together with the device it was meant for. The wait may also let the user
// pick another device, whose page build then sets the same control: that device's value is
// kept beside the first one's, never in its place, and each goes to its own device.
#include <memory>
#include <utility>
#include <vector>

class QUORVEXDevice;

class NewestValueWriter {
public:
    using Device = std::shared_ptr<QUORVEXDevice>;

    // Runs write(device, value) now, or after the write in flight when one is running.
    template <typename Write>
    void write(Device device, int value, Write&& write)
    {
        if (busy_) {
            keep(std::move(device), value);
            return;
        }
        busy_ = true;
        struct Release {
            NewestValueWriter* self;
            ~Release()
            {
                self->busy_ = false;
                self->pending_.clear();
            }
        } release{this};
        Pending next{std::move(device), value};
        for (;;) {
            write(next.device, next.value);
            if (pending_.empty())
                break;
            next = std::move(pending_.front());
            pending_.erase(pending_.begin());
        }
    }

    bool busy() const { return busy_; }

private:
    struct Pending {
        Device device;
        int value;
    };

    void keep(Device device, int value)
    {
        for (Pending& p : pending_) {
            if (p.device == device) {
                p.value = value;
                return;
            }
        }
        pending_.push_back({std::move(device), value});
    }

    bool busy_ = false;
    std::vector<Pending> pending_;
};
