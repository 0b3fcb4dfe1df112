#pragma once
// AIFF and AIFC files: reading in full, and a simple writer.
#include <cstdint>
#include <memory>
#include <vector>

#include "zelaudiofile/SampleConverters.h"
#include "zelaudiofile/WaveFile.h"
#include "zelcore/allocator.h"

namespace zelaudiofile {

class AiffFile {
public:
    enum SampleFormat : std::uint32_t {
        kSampleFormatBigEndianInt = 1,
        kSampleFormatLittleEndianInt = 2,  // "sowt"
        kSampleFormatFloat = 3,            // "fl32"
    };

    enum : std::uint32_t {
        kOK = 0,
        kFileNotFound = 1,
        kNotAiff = 2,
        kChunkReadError = 3,
        kBadCOMM = 4,
        kBadSSND = 5,
        kUnknownCompression = 6,
        kUnsupportedBits = 7,  // detail: bits per sample
        kCreateBadFormat = 8,
        kWriteRefused = 9,
        kCreateFailed = 10,
        kWriteFailed = 11,
    };

    struct Error {
        std::uint32_t code = 0;
        zel::WString compressionName;
        zel::WString compressionType;
        std::uint32_t detail = 0;
    };

    struct ChunkEntry {
        std::uint32_t id = 0;  // the four bytes as stored, loaded little-endian
        std::uint64_t size = 0;
        std::uint64_t headerPosition = 0;
    };

    ~AiffFile();
    AiffFile(const AiffFile&) = delete;
    AiffFile& operator=(const AiffFile&) = delete;

    // defaultLayouts gives 3, 4 and 6 channel files without a CHAN chunk standard labels.
    static std::unique_ptr<AiffFile> Open(const zel::WString& path, bool defaultLayouts, Error* error);
    // sampleFormat 1 writes "AIFF", 2 "AIFC"/"sowt", 3 "AIFC"/"fl32".
    static std::unique_ptr<AiffFile> Create(const zel::WString& path, std::int32_t sampleRate, std::uint16_t channels,
                                            std::uint16_t bitsPerSample, std::uint32_t sampleFormat,
                                            const ChannelLayout& layout, Error* error);

    std::int32_t GetChannelCount() const;
    std::int32_t GetSampleCount() const;
    std::int32_t GetBytesPerSample() const;
    double GetSampleRate() const;
    ChannelLayout GetChannelLayout() const;
    SampleFormat GetSampleFormat() const;
    std::uint32_t GetFormType() const;
    zel::WString GetCompressionName() const;
    zel::WString GetCompressionType() const;

    bool ReadSampleBytes(std::int64_t byteOffset, std::int64_t byteCount, std::uint8_t* buffer);
    // Byte-order or sign fix needed before the float converter; null when none is needed.
    RawSampleConverter GetRawSampleConverter() const;
    SampleConverter GetSampleConverter() const;

    std::size_t GetMetadataChunkCount() const;
    bool ReadMetadataChunk(std::size_t index, std::int64_t offset, std::int64_t count, std::uint8_t* buffer);

    // Writing: appends at the current end of the audio.
    bool WriteSampleBytes(std::uint64_t byteOffset, std::int32_t byteCount, const std::uint8_t* data,
                          std::uint32_t* error);
    // Pads the audio and patches the sizes and frame count; also done on destruction.
    bool Close();

    class Impl;

private:
    explicit AiffFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// 80-bit IEEE extended numbers as COMM stores the sample rate.
double ReadExtended80(const std::uint8_t* bytes);
void WriteExtended80(double value, std::uint8_t* bytes);

}  // namespace zelaudiofile
