// Any bytes as what a device's HID reports carry back: the command exchange takes an answer
// only when it is whole and echoes the command it answers, hands out no more reply bytes than
// were asked for, gives up on a device that stays busy, and returns -1 or the device's status.
// hidapi is this target's own: every answer fetch takes the next answer from the fuzzer's bytes.
#include "asanoptions.h"
#include "device/clock.h"
#include "device/quorvexdevice.h"

#include <hidapi.h>

#include <QString>

#include <sched.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

struct hid_device_ {
    int unused = 0;
};

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Virtual time: the busy pauses and the console waits cost nothing.
class InstantClock final : public quorvex::Clock {
public:
    std::chrono::steady_clock::time_point now() override
    {
        std::lock_guard lock(mutex_);
        return start_ + elapsed_;
    }
    void sleepFor(std::chrono::nanoseconds d) override
    {
        std::lock_guard lock(mutex_);
        if (d.count() > 0)
            elapsed_ += d;
    }

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds elapsed_{0};
};

// The answers of one input. Each starts with a control byte: 0xFF a failed fetch; else its low
// six bits are the answer's length, bit 6 makes it echo the sequence and command of the report
// just written (random bytes almost never do), bit 7 marks it valid (byte 3 non-zero). Then
// come its bytes (zeros once the input ends). An input that has ended fails every fetch.
struct Answers {
    std::mutex mutex;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint8_t written[64] = {};

    uint8_t next() { return pos < size ? data[pos++] : 0; }
    bool ended() const { return pos >= size; }
};

Answers answers;
hid_device theHandle;

int fetch(unsigned char* out, size_t length, bool reportIdFirst)
{
    std::lock_guard lock(answers.mutex);
    if (answers.ended())
        return -1;
    const uint8_t control = answers.next();
    if (control == 0xFF)
        return -1;
    const size_t n = std::min<size_t>(control & 0x3F, length);
    for (size_t i = 0; i < n; ++i)
        out[i] = answers.next();
    // Where the answer's sequence, command and valid bytes land in the caller's buffer.
    const size_t base = reportIdFirst ? 1 : 0;
    if ((control & 0x40) && n > base + 1) {
        out[base] = answers.written[1];
        out[base + 1] = answers.written[2];
    }
    if ((control & 0x80) && n > base + 2 && out[base + 2] == 0)
        out[base + 2] = 1;
    return int(n);
}

int opToken(const uint8_t*& p, const uint8_t* end) { return p < end ? *p++ : 0; }

} // namespace

extern "C" {

int hid_init(void) { return 0; }
int hid_exit(void) { return 0; }
struct hid_device_info* hid_enumerate(unsigned short, unsigned short) { return nullptr; }
void hid_free_enumeration(struct hid_device_info*) {}
hid_device* hid_open_path(const char*) { return &theHandle; }
void hid_close(hid_device*) {}
const wchar_t* hid_error(hid_device*) { return L""; }

int hid_write(hid_device*, const unsigned char* data, size_t length)
{
    std::lock_guard lock(answers.mutex);
    if (answers.ended())
        return -1;
    std::memcpy(answers.written, data, std::min(length, sizeof answers.written));
    return int(length);
}

int hid_get_input_report(hid_device*, unsigned char* data, size_t length) { return fetch(data, length, true); }

int hid_read_timeout(hid_device*, unsigned char* data, size_t length, int) { return fetch(data, length, false); }

} // extern "C"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The devices' exchange threads, made with the devices after this, share the processor this
    // thread runs on. Each exchange is handed to a device's thread and back: between two
    // processors every handoff is a wakeup by interrupt (on a virtual machine an exit to the
    // host), which was most of each input's time; on one processor it is a plain switch.
    if (const int cpu = ::sched_getcpu(); cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    static InstantClock clock;
    quorvex::installClock(&clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two devices: one answering through input reports, the switch through interrupt reads.
    static std::unique_ptr<QUORVEXDevice> devices[2] = {
        [] {
            QUORVEXDeviceInfo info;
            info.productId = 4;
            info.path = QStringLiteral("fuzz-4");
            return std::make_unique<QUORVEXDevice>(info);
        }(),
        [] {
            QUORVEXDeviceInfo info;
            info.productId = 28;
            info.path = QStringLiteral("fuzz-28");
            return std::make_unique<QUORVEXDevice>(info);
        }(),
    };
    constexpr size_t kOpBytes = 4;
    if (size < kOpBytes)
        return 0;
    // The first bytes choose the device and the operations; the rest are the answers.
    const uint8_t* ops = data;
    const uint8_t* opsEnd = data + kOpBytes;
    QUORVEXDevice& device = *devices[data[0] & 1];
    {
        std::lock_guard lock(answers.mutex);
        answers.data = data + kOpBytes;
        answers.size = size - kOpBytes;
        answers.pos = 0;
    }
    ++ops;
    while (ops < opsEnd) {
        const int op = opToken(ops, opsEnd);
        switch (op % 6) {
        case 0: {
            // Any message and reply length, the refused ones included.
            std::array<uint8_t, 80> message{};
            message[0] = uint8_t(op);
            const int length = opToken(ops, opsEnd) % 70;
            const int replyLength = opToken(ops, opsEnd) % 64;
            std::array<uint8_t, 80> reply{};
            reply.fill(0xA5);
            const int result = device.sendMessage(message.data(), length, reply.data(), replyLength);
            require(result >= -1 && result <= 255);
            if (length < 1 || length > 62 || replyLength > 59)
                require(result == -1);
            // Nothing beyond the reply asked for is touched.
            for (size_t i = size_t(std::max(replyLength, 0)); i < reply.size(); ++i)
                require(reply[i] == 0xA5);
            break;
        }
        case 1: {
            const int value = device.getUsbCtrlRegister(uint8_t(op));
            require(value >= -1 && value <= 255);
            break;
        }
        case 2: {
            QString text = QStringLiteral("kept");
            if (device.ReadDebugPrintBuffer(&text))
                require(text.size() <= 50);
            else
                require(text == QLatin1String("kept"));
            break;
        }
        case 3: {
            std::array<uint8_t, 256> buffer{};
            buffer.fill(0x5A);
            const uint8_t count = uint8_t(op);
            const bool read = device.I2cRead(0x50, 0, count, buffer.data());
            require(!read || (count >= 1 && count <= 59));
            for (size_t i = count; i < buffer.size(); ++i)
                require(buffer[i] == 0x5A);
            break;
        }
        case 4: {
            uint16_t value = 0;
            device.getSdiRxRegister(uint16_t(op << 4), &value, 2);
            break;
        }
        case 5: {
            const int code = device.hardwareCode();
            require(code >= -1 && code <= 255);
            break;
        }
        }
    }
    return 0;
}
