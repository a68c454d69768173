#pragma once
// Writes a control's values to the device one at a time, the newest last.
//
// A device write lets the event loop run while it waits for a slow device, so a slider that
// moves on during the wait calls its slot again before the first write has returned. Written
// from inside the wait, the newer value would be followed by the end of the older write, whose
// label (and anything else it does afterwards) would then show the older value. Here a value
// that arrives during a write is only kept; when the write in flight ends, the newest value kept
// is written in turn. Values in between are skipped: the device only ever needs the last one.
#include <optional>
#include <utility>

class NewestValueWriter {
public:
    // Runs write(value) now, or after the write in flight when one is running.
    template <typename Write>
    void write(int value, Write&& write)
    {
        if (busy_) {
            pending_ = value;
            return;
        }
        busy_ = true;
        struct Release {
            NewestValueWriter* self;
            ~Release()
            {
                self->busy_ = false;
                self->pending_.reset();
            }
        } release{this};
        std::optional<int> next = value;
        while (next) {
            const int current = *next;
            pending_.reset();
            write(current);
            next = std::exchange(pending_, std::nullopt);
        }
    }

    bool busy() const { return busy_; }

private:
    bool busy_ = false;
    std::optional<int> pending_;
};
