// Any bytes as the answers of a device: the status, version and identity-record decoding
// gives a text for every answer and never reads beyond what it was given.
#include "device/answerdecoding.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace AnswerDecoding;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Hands out the fuzzer's bytes as answers; zeros once they run out.
class Answers {
public:
    Answers(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // A register answer: its value, or -1 for a failed read (one flag byte in eight).
    int reg()
    {
        const uint8_t flag = byte();
        const uint8_t value = byte();
        return (flag & 7) == 0 ? -1 : value;
    }
    template <size_t N>
    std::array<uint8_t, N> bytes()
    {
        std::array<uint8_t, N> out{};
        for (uint8_t& b : out)
            b = byte();
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

const int kProducts[] = {1, 4, 11, 12, 16, 20, 24, 26, 27, 28, 30, 31, 32, 0x92C4};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Answers in(data, size);

    // The identity record as read back, and one written from a serial of the fuzzer's bytes.
    const IdentityRecordBytes raw = in.bytes<kIdentityRecordSize>();
    const IdentityRecord read = decodeIdentityRecord(raw);
    require(read.vendorId == (raw[0] | raw[1] << 8) && read.productId == (raw[2] << 8 | raw[3]));
    require(raw[6] == 0xFF ? read.serialText == QLatin1String("Not detected") : read.serialText.size() <= 10);
    require(raw[4] == 0xFF ? read.hardwareVersionText == QLatin1String("Not detected")
                           : read.hardwareVersionText == QStringLiteral("%1.%2").arg(raw[5]).arg(raw[4]));
    const int productId = kProducts[in.byte() % std::size(kProducts)];
    const uint16_t vendor = uint16_t(in.byte() | in.byte() << 8);
    const std::array<uint8_t, 12> serialBytes = in.bytes<12>();
    const QString serial = QString::fromUtf8(reinterpret_cast<const char*>(serialBytes.data()), qsizetype(serialBytes.size()));
    if (const auto place = encodeIdentityRecord(serial, productId, vendor)) {
        const IdentityRecord back = decodeIdentityRecord(place->record);
        require(back.vendorId == vendor && back.productId == productId);
        require(place->address == 0xA0 || place->address == 0x50);
    }

    // Serial-number registers.
    const std::array<uint8_t, 10> serialRegisters = in.bytes<10>();
    const QString serialTextRead = serialText(serialRegisters.data(), int(serialRegisters.size()));
    require(serialRegisters[0] == 0xFF ? serialTextRead == QLatin1String("Not detected") : serialTextRead.size() <= 10);

    // Versions and counters.
    require(usbSpeedOf(in.reg()) >= 0);
    require(!vidProcVersionText(in.reg()).isEmpty());
    const int high = in.reg();
    const int low = in.reg();
    require((compositeValue(high, low) < 0) == (high < 0 || low < 0));
    require(low >= 0 || errorCounter(high, low) == 0xFFFF);

    // The main video input, with every answer the protocol may ask for.
    VideoInputAnswers video;
    video.productId = kProducts[in.byte() % std::size(kProducts)];
    const int status = in.reg();
    video.inputStatus = status < 0 ? 0xFF : status;
    for (int& r : video.camera)
        r = in.reg();
    video.config = in.byte();
    video.configAgain = in.reg();
    video.hardwareCode = in.reg();
    video.statusBlock = in.bytes<8>();
    video.rateHigh = in.reg();
    video.rateLow = in.reg();
    video.usbSpeed = usbSpeedOf(in.reg());
    const VideoInputTexts texts = decodeVideoInput(video);
    require(!texts.video.isEmpty());
    require(texts.loop == QLatin1String("Loop detected") || texts.loop == QLatin1String("No loop detected"));

    ContentInputAnswers content;
    content.inputStatus = in.reg();
    content.config = in.byte();
    content.configAgain = in.reg();
    content.statusBlock = in.bytes<8>();
    content.rateHigh = in.reg();
    content.rateLow = in.reg();
    require(!decodeContentInput(content).isEmpty());

    for (int k = 0; k < 4; ++k) {
        UsbHdmiInputAnswers input;
        input.present = in.reg();
        input.widthHigh = in.reg();
        input.widthLow = in.reg();
        input.heightHigh = in.reg();
        input.heightLow = in.reg();
        input.format = in.reg();
        const QString text = decodeUsbHdmiInput(k, input);
        require(!text.isEmpty() || (k == 3 && input.format < 0));
    }
    return 0;
}
