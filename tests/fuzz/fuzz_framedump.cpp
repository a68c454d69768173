// Any bytes as a frame-dump file: the reader refuses with a reason or gives a frame whose
// planes fit its format, size and line sizes, and that writes back to the same bytes.
#include "media/videoframe.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString error;
    const VideoFrame frame = VideoFrame::loadFromBuffer(data, qsizetype(size), &error);
    if (frame.format == VideoFrame::None) {
        require(!error.isEmpty() || size == 0 || (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0));
        return 0;
    }
    require(error.isEmpty());
    require(frame.width > 0 && frame.height > 0);
    const QByteArray* planes[3] = {&frame.plane0, &frame.plane1, &frame.plane2};
    const int linesizes[3] = {frame.linesize0, frame.linesize1, frame.linesize2};
    for (int i = 0; i < 3; ++i) {
        const qint64 rows = VideoFrame::planeRows(frame.format, i, frame.height);
        require(planes[i]->size() == rows * linesizes[i]);
        require(rows == 0 || linesizes[i] >= VideoFrame::visibleRowBytes(frame.format, i, frame.width));
    }
    const QByteArray again = frame.saveToBuffer();
    require(again.size() == qsizetype(size) && std::equal(again.begin(), again.end(), reinterpret_cast<const char*>(data)));
    return 0;
}
