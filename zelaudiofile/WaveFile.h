#pragma once
// RIFF and RF64 WAVE files: reading (Open) and writing (Create) through one handle.
//
// Failures are reported by bool results and u32 status or error codes; exceptions of the core
// file layer are caught inside and logged with the qualified name of the operation.
#include <cstdint>
#include <memory>
#include <vector>

#include "zelaudiofile/SampleConverters.h"
#include "zelcore/allocator.h"
#include "zelmediatypes/channellayout.h"

namespace zelaudiofile {

using zelmediatypes::AudioChannelDescription;
using zelmediatypes::AudioChannelLabel;
using ChannelLayout = zelmediatypes::AudioChannelLayout;

// Channel labels of the speaker bits 0 to 17 of the extensible channel mask, in bit order.
extern const AudioChannelLabel kWaveChannelMaskLabels[18];

// The four bytes of a chunk id as stored, loaded little-endian ("data" -> 'd' in the low byte).
constexpr std::uint32_t MakeChunkID(const char (&id)[5])
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[3])) << 24;
}

class WaveFile {
public:
    enum SampleFormat : std::uint32_t {
        kSampleFormatInt = 1,           // integer PCM
        kSampleFormatFloat = 2,         // IEEE float
        kSampleFormatFloat16Range = 3,  // 32-bit float spanning the 16-bit integer range
        kSampleFormatFloat24Range = 4,  // 32-bit float spanning the 24-bit integer range
    };

    enum Encoding : std::int32_t {
        kEncodingNone = -1,
        kEncodingPCM = 0,
        kEncodingFloat = 1,
        kEncodingMSADPCM = 2,
        kEncodingIMAADPCM = 3,
        kEncodingALaw = 4,
        kEncodingMuLaw = 5,
        kEncodingGSM610 = 6,
        kEncodingBFormatPCM = 7,
        kEncodingBFormatFloat = 8,
    };

    // Open status codes.
    enum : std::uint32_t {
        kOpenOK = 0,
        kOpenFileNotFound = 1,
        kOpenNotWave = 2,
        kOpenReadError = 3,
        kOpenNoFormat = 5,
        kOpenFormatTooLarge = 6,
        kOpenFormatReadError = 7,
        kOpenUnknownEncoding = 8,  // detail: the raw format tag
        // The format holds values that describe no readable audio: no channels, rate 0, block
        // align 0, fewer than 8 bits per frame, or a sample width no converter reads. A 2-byte
        // container of 12-bit samples is one of these: it is refused here rather than opened
        // with no converter, so that every handle Open gives can be read.
        kOpenInvalidFormat = 9,
        kOpenMSADPCM = 10,
        kOpenIMAADPCM = 11,
        kOpenALaw = 12,
        kOpenMuLaw = 13,
        kOpenGSM610 = 14,
    };

    // Write error codes.
    enum : std::uint32_t {
        kWriteOK = 0,
        kWriteNotAllowed = 4,
        kCreateBadFormat = 7,
        kCreateFailed = 16,
        kWriteFailed = 17,
    };

    // Create flags.
    enum : std::uint32_t { kReserveRF64 = 1 };

    struct OpenStatus {
        std::uint32_t code = 0;
        std::uint32_t detail = 0;
    };

    struct ChunkInfo {
        std::uint32_t id = 0;
        std::uint64_t size = 0;
        std::uint64_t headerPosition = 0;
        std::uint64_t dataPosition = 0;
        bool openEnded = false;
        // The size the header (or the RF64 size table) declares, before it is cut to the file.
        std::uint64_t declaredSize = 0;
    };
    // What the chunk walk of Open saw, for callers that report on a file: its first four bytes
    // (MakeChunkID form), the form type, whether an RF64 size table was read, and every chunk
    // header in file order (also those of size 0, which Open does not keep). readError: the
    // file is shorter than a RIFF header or could not be read.
    struct ChunkWalk {
        std::uint32_t magic = 0;
        std::uint32_t formType = 0;
        bool readError = false;
        bool sizeTable = false;
        std::vector<ChunkInfo> chunks;
    };

    // The content of a `fmt ` chunk as the library uses it; also the input of Create.
    struct Format {
        std::uint32_t status = 1;  // 0 read, 1 no chunk, 2 chunk over 65536 bytes, 3 read failed
        std::uint32_t sampleRate = 0;
        std::int32_t channelCount = 0;
        std::uint32_t bytesPerSample = 0;
        std::uint32_t bitsPerSample = 0;
        Encoding encoding = kEncodingNone;
        std::uint32_t formatTag = 0;
        std::uint32_t validBitsPerSample = 0;
        ChannelLayout channelLayout;
        std::vector<std::uint8_t> extraFormatBytes;
        std::uint32_t riffMode = 1;  // 1 plain RIFF, 2 RIFF with room reserved for RF64
    };

    ~WaveFile();
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;

    // The walk Open makes over the file's chunks (RIFF and RF64 only; another magic ends it).
    static ChunkWalk WalkChunks(const zel::WString& path);
    // Opens a file for reading. status is always written (0 on success).
    static std::unique_ptr<WaveFile> Open(const zel::WString& path, OpenStatus* status, bool sharedAccess);

    // Creates (replacing) a file for writing. flags bit 0 reserves room for RF64.
    static std::unique_ptr<WaveFile> Create(const zel::WString& path, std::uint32_t sampleRate,
                                            std::uint32_t channelCount, std::uint32_t bytesPerSample,
                                            std::uint32_t bitsPerSample, std::uint32_t sampleFormat,
                                            const ChannelLayout& layout, std::uint32_t flags, std::uint32_t* error,
                                            bool sharedAccess);

    std::uint32_t GetSampleRate() const;
    std::int32_t GetChannelCount() const;
    std::int32_t GetBytesPerSample() const;
    std::int32_t GetBitDepth() const;
    SampleFormat GetSampleFormat() const;
    std::int64_t GetSampleCount() const;
    ChannelLayout GetChannelLayout() const;
    // The converter for the file's samples; null when none reads them.
    SampleConverter GetSampleConverter() const;

    // Copies byteCount bytes of the audio, counted from the first byte of the first "data"
    // chunk as if all "data" chunks were one run.
    bool ReadSampleBytes(std::int64_t byteOffset, std::int64_t byteCount, std::uint8_t* buffer);

    // Appends raw sample bytes at audio byte offset (the current end unless shared access).
    bool WriteSampleBytes(std::uint64_t byteOffset, std::int32_t byteCount, const std::uint8_t* data,
                          std::uint32_t* error);
    // Ends the "data" chunk being written.
    bool CloseDataChunk();
    // Ends the data chunk, finalises the file with its sample count (which an RF64 file keeps
    // in its ds64 chunk) and closes it; the handle writes nothing afterwards.
    bool Close();

    // A metadata chunk written between data chunks: begin it (no data chunk may be open),
    // append bytes, end it.
    bool BeginMetadataChunk(std::uint32_t id);
    bool WriteMetadataBytes(const std::uint8_t* data, std::int32_t byteCount);
    bool EndMetadataChunk();
    // Closes the read stream; a later read opens it again.
    void CloseReadStream();

    // The path the handle was opened or created with.
    zel::WString GetPath() const;

    // Less used parts of the handle.
    const Format& GetFormat() const;
    bool IsSingleDataChunk() const;
    bool IsLastDataChunkOpenEnded() const;
    const std::vector<ChunkInfo>& GetDataChunks() const;
    std::size_t GetMetadataChunkCount() const;
    // Bytes of the n-th metadata chunk counted from its header.
    bool ReadMetadataChunk(std::size_t index, std::int64_t offset, std::int64_t count, std::uint8_t* buffer);
    // The n-th metadata chunk's id, size + 8 and place in the file (0 start .. 1 end).
    bool GetMetadataChunkInfo(std::size_t index, std::uint32_t& id, std::uint64_t& size, double& place) const;

    class Impl;

private:
    explicit WaveFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelaudiofile
