#pragma once
// One decoded picture as it travels from the capture thread to the renderer, the checksum
// checker and the window. Either it owns copies of the planes (implicitly shared between
// copies of the frame), or its planes are views of the decoded picture's buffers, which every
// copy of the frame keeps alive through one reference-counted hold on that picture: the
// decoder takes other buffers while they are held, so a kept frame never changes. The same
// type defines the frame-dump file.
#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>

struct AVFrame;

class VideoFrame {
public:
    enum PixelFormat : int32_t {
        None = 0,
        YUYV = 1, // packed 4:2:2, byte order Y0 U Y1 V
        NV12 = 2, // luma plane, interleaved U/V plane at half height
        I420 = 3, // planar 4:2:0, limited or full range
        YUVJ = 4, // planar 4:2:2, full range
    };

    // Largest width and height a frame file may give; no capture delivers more, and a texture
    // of that size is what the preview can still draw.
    static constexpr int kMaxDimension = 16384;

    VideoFrame() = default;
    // Deep copy of a decoded picture. Bytes past the visible part of each row are zeroed, so
    // two equal pictures always give equal planes (and equal checksums) whatever the decoder
    // left in its padding. A picture in a format outside the table is None with its size kept.
    explicit VideoFrame(const AVFrame* frame);
    // The same copy into this frame, writing into plane storage that no other frame shares
    // (the capture thread recycles frames its consumers have let go, saving an allocation and
    // its page faults per plane and frame).
    void copyFrom(const AVFrame* frame);

    // The decoded picture itself, without a copy: the planes are views of its buffers with its
    // line sizes, and the bytes past the visible rows are whatever the decoder left there. A
    // picture whose planes do not all lie in reference-counted buffers, or whose rows run
    // bottom-up, is copied as by the constructor instead.
    static VideoFrame sharing(const AVFrame* frame);
    // Whether the planes are views of a decoded picture (no copy was made).
    bool sharesDecodedPicture() const { return decoded_ != nullptr; }
    // Whether every byte past the visible part of a row is zero (or there are none): true for
    // copies, and for a shared picture whose line sizes hold no padding.
    bool paddingZeroed() const;
    // The frame as a checksum, a black test or a dump must read it: itself when its padding is
    // zeroed already, otherwise a copy with the padding zeroed (format None when the planes no
    // longer hold the rows their line sizes promise).
    VideoFrame withZeroedPadding() const;

    // Reads a frame-dump image of `size` bytes. Every length is checked against the buffer and
    // the planes against the format, size and line sizes; anything inconsistent gives a frame of
    // format None (with the reason in *error when given). A null buffer gives an empty frame.
    static VideoFrame loadFromBuffer(const unsigned char* buffer, qsizetype size,
                                     QString* error = nullptr);
    static VideoFrame loadFromBuffer(const QByteArray& bytes, QString* error = nullptr);

    // The frame-dump image: format, width, height, then each plane as its length and bytes,
    // then the three line sizes; 32-bit little-endian integers, 36 bytes plus the planes. The
    // padding of a shared picture is written as zeros.
    QByteArray saveToBuffer() const;

    // Rows held by plane `index` (0..2) for this format and height; 0 for an absent plane.
    static qint64 planeRows(PixelFormat format, int plane, int height);
    // Bytes of a row that carry picture (the rest of a line is padding); 0 for an absent plane.
    static qint64 visibleRowBytes(PixelFormat format, int plane, int width);

    PixelFormat format = None;
    int width = 0;
    int height = 0;
    QByteArray plane0;
    QByteArray plane1;
    QByteArray plane2;
    int linesize0 = 0;
    int linesize1 = 0;
    int linesize2 = 0;

private:
    // Holds the decoder's buffers that the planes view; null when the planes are copies.
    std::shared_ptr<const AVFrame> decoded_;
};

Q_DECLARE_METATYPE(VideoFrame)
