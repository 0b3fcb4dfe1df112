/*
 * Reads and writes RIFF/WAVE files, and RF64 files with sizes past 32 bits. Open runs
 * RiffChunkScanner over the chunk headers, parses the fmt chunk, refuses what ChooseConverter
 * cannot handle, and lets Impl::PrepareForReading sort the chunks; reads then treat the data
 * chunks as one run of audio. Create writes a header with placeholder sizes, and ending a chunk
 * goes back to patch its size. CloseWriter ends the open chunk, closes the buffered stream, then
 * lets Finalise patch the file header through the raw stream. A writer has at most one chunk open,
 * audio or metadata.
 */
#include "zelaudiofile/WaveFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "zelcore/debugdatabase.h"
#include "zelcore/filesupport.h"
#include "zelcore/guid.h"
#include "zelcore/logging.h"

namespace zelaudiofile {

namespace fs = zel::filesupport;
using zel::utility::Guid;

// Indexed by bit number in the channel mask: ReadFormatChunk turns a set bit into a label,
// WriteFormatChunk searches for the label to get the bit. The labels do not ascend throughout (bit
// 6 is 107, bit 8 is 106), so the bit cannot be computed from the label.
const AudioChannelLabel kWaveChannelMaskLabels[18] = {100, 101, 102, 103, 104, 105, 107, 108, 106,
                                                      109, 110, 111, 112, 114, 113, 115, 117, 116};

namespace {

constexpr std::uint32_t kRIFF = MakeChunkID("RIFF");
constexpr std::uint32_t kRF64 = MakeChunkID("RF64");
constexpr std::uint32_t kWAVE = MakeChunkID("WAVE");
constexpr std::uint32_t kDs64 = MakeChunkID("ds64");
constexpr std::uint32_t kFmt = MakeChunkID("fmt ");
constexpr std::uint32_t kData = MakeChunkID("data");
constexpr std::uint32_t kJUNK = MakeChunkID("JUNK");
constexpr std::uint32_t kJUNQ = MakeChunkID("JUNQ");
constexpr std::uint32_t kFLLR = MakeChunkID("FLLR");

// The first size a 32-bit field cannot hold. It decides when WriteSampleBytes starts a new data
// chunk and when Finalise turns the file into RF64.
constexpr std::uint64_t k4GiB = 0x100000000ull;
// Bounds the fmt and ds64 bodies, which are read whole into memory, so a corrupt size field cannot
// ask for a huge allocation.
constexpr std::uint32_t kMaxHeaderChunk = 65536;
constexpr std::size_t kBufferSize = 32768, kDirectWrite = 4096;

int StreamFlags(bool shared)
{
    return shared ? 2 : 1;
}

// Little-endian fields of a byte block; a field the block is too short to hold reads as 0.
struct Fields {
    const std::uint8_t* bytes;
    std::size_t size;

    std::uint64_t Get(std::size_t offset, std::size_t width) const
    {
        // Tested in this order so that size - offset cannot wrap when the offset lies past the
        // end.
        if (offset > size || width > size - offset) return 0;
        std::uint64_t v = 0;
        // The lowest byte comes first: hex bytes 10 27 give 0x2710, which is 10000.
        for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
        return v;
    }
    std::uint16_t U16(std::size_t o) const { return static_cast<std::uint16_t>(Get(o, 2)); }
    std::uint32_t U32(std::size_t o) const { return static_cast<std::uint32_t>(Get(o, 4)); }
    std::uint64_t U64(std::size_t o) const { return Get(o, 8); }
};

std::uint32_t LoadU32(const std::uint8_t* p)
{
    return Fields{p, 4}.U32(0);
}

// ---- Reading: the chunk walk ----

struct RiffChunkScanner {
    std::uint64_t riffSize = 0;
    std::uint32_t formType = 0;
    std::vector<WaveFile::ChunkInfo> chunks;
    std::vector<WaveFile::ChunkInfo> seen;  // every header walked, also those of size 0
    std::uint32_t magic = 0;
    bool hasSizeTable = false;
    // 64-bit sizes from ds64 by chunk id. The data size goes in first and TableSize returns the
    // first match, so it wins over a table entry that also names data.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> sizeTable;
    int error = 0;
    bool sharedAccess = false;

    std::optional<std::uint64_t> TableSize(std::uint32_t id) const
    {
        for (const auto& [tid, size] : sizeTable)
            if (tid == id) return size;
        return std::nullopt;
    }

    // Checks the magic, loads the 64-bit sizes if a ds64 chunk comes first, then walks the headers
    // without reading other bodies. error stays 0 on success, is -1 for a file that starts with
    // neither RIFF nor RF64, and -2 when reading throws; chunks found before the throw stay in the
    // lists.
    void Scan(const fs::File& file, bool shared)
    {
        sharedAccess = shared;
        try {
            fs::IPlatformByteStream stream(file, StreamFlags(shared));
            const std::uint64_t fileSize = stream.Length();
            std::uint8_t head[12];
            stream.ReadBlock(head, 12);
            magic = LoadU32(head);
            if (magic != kRIFF && magic != kRF64) {
                error = -1;
                return;
            }
            std::uint8_t header[8];
            stream.CurPos(12);
            stream.ReadBlock(header, 8);
            // Read as signed, so a size of 2 GiB or more turns negative and fails the test for 28.
            // Those 28 bytes are the fixed part: three 8-byte counts and a 4-byte number of table
            // entries.
            const auto ds64Size = static_cast<std::int32_t>(LoadU32(header + 4));
            if (LoadU32(header) == kDs64 && ds64Size >= 28 && ds64Size <= static_cast<std::int32_t>(kMaxHeaderChunk)) {
                std::vector<std::uint8_t> body(static_cast<std::size_t>(ds64Size));
                stream.ReadBlock(body.data(), static_cast<std::uint32_t>(body.size()));
                const Fields f{body.data(), body.size()};
                riffSize = f.U64(0);
                hasSizeTable = true;
                sizeTable.emplace_back(kData, f.U64(8));
                const std::uint64_t n = f.U32(24);
                // 64-bit arithmetic: a huge count cannot wrap past the check.
                if (28 + 12 * n <= static_cast<std::uint64_t>(ds64Size)) {
                    // Each entry is a 4-byte id and an 8-byte size. A 40-byte body has room for
                    // one (28 + 12); if it claims two, 52 exceeds 40 and the whole table is
                    // ignored, leaving only the data size.
                    for (std::uint64_t i = 0; i < n; ++i) {
                        const std::size_t at = static_cast<std::size_t>(28 + 12 * i);
                        sizeTable.emplace_back(f.U32(at), f.U64(at + 4));
                    }
                }
            } else {
                riffSize = LoadU32(head + 4);
            }
            formType = LoadU32(head + 8);
            // The walk starts again at byte 12, so ds64 is listed as well and PrepareForReading
            // has to filter it out.
            Walk(stream, fileSize);
        } catch (const fs::file_exception& e) {
            zel::logging::LogException(e, "zelaudiofile::RiffChunkScanner::Scan");
            error = -2;
        }
    }

    // A ds64 entry wins over the header's 32-bit field, which RF64 files fill with 0xFFFFFFFF when
    // the real size is in ds64.
    std::uint64_t SizeOf(const std::uint8_t* header) const
    {
        if (auto size = TableSize(LoadU32(header))) return *size;
        return LoadU32(header + 4);
    }

    // Between passes position + remaining equals the file size (for files of 12 bytes or more), so
    // no chunk reaches past the end. Any change that moves one has to move the other.
    void Walk(fs::IPlatformByteStream& stream, std::uint64_t fileSize)
    {
        std::uint64_t position = 12;
        std::uint64_t remaining = fileSize > 12 ? fileSize - 12 : 0;
        std::uint8_t header[8];
        // A last header with nothing after it (an empty chunk) is walked too.
        while (remaining >= 8) {
            stream.CurPos(position);
            stream.ReadBlock(header, 8);
            // The pad byte after an odd-sized chunk is skipped only if it is there. A 5-byte chunk
            // at 12 ends at 25: if byte 25 is 0 the next header is read at 26, otherwise at 25.
            if ((position & 1) && header[0] == 0) {
                ++position;
                --remaining;
                if (remaining < 8) break;
                stream.CurPos(position);
                stream.ReadBlock(header, 8);
            }
            remaining -= 8;
            WaveFile::ChunkInfo chunk;
            chunk.id = LoadU32(header);
            chunk.declaredSize = SizeOf(header);
            // A declared size past the end of the file is cut to what is left, so a truncated file
            // can still be read; declaredSize keeps the claim.
            chunk.size = std::min(chunk.declaredSize, remaining);
            chunk.headerPosition = position;
            chunk.dataPosition = position + 8;
            seen.push_back(chunk);
            if (chunk.id != 0 && chunk.size != 0) {
                chunks.push_back(chunk);
            } else if (chunk.id == kData && chunk.size == 0 && remaining >= 8) {
                // A zero-size "data" chunk: either a writer that never patched its size (the
                // audio runs to the end) or a real empty chunk followed by a plausible header.
                std::uint8_t next[8];
                stream.CurPos(chunk.dataPosition);
                stream.ReadBlock(next, 8);
                const std::uint64_t nextSize = SizeOf(next);
                // With 1000 bytes left, a following size of 400 fits in the other 992, so the data
                // chunk really is empty and the walk goes on at that header. A following size of
                // 5000 cannot belong to a header, so all 1000 bytes become audio.
                if (nextSize == 0 || nextSize > remaining - 8) {
                    chunk.size = remaining;
                    chunk.openEnded = true;
                    chunks.push_back(chunk);
                    seen.back() = chunk;
                }
            }
            remaining -= chunk.size;
            position += 8 + chunk.size;
        }
    }
};

// ---- Reading: the fmt chunk ----

struct SubFormat {
    Guid guid;
    // Used only when encoding is kEncodingNone; the B-format rows set the encoding directly.
    std::uint32_t tag;
    WaveFile::Encoding encoding;
};

// The first field matches the plain format tag, 1 for PCM and 3 for float. WriteFormatChunk writes
// these four GUIDs and kSubFormats recognises them on reading.
const Guid kPCMGuid(0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
const Guid kFloatGuid(0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
const Guid kBFormatPCMGuid(0x00000001, 0x0721, 0x11D3, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00);
const Guid kBFormatFloatGuid(0x00000003, 0x0721, 0x11D3, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00);

const SubFormat kSubFormats[] = {
    {kPCMGuid, 1, WaveFile::kEncodingNone},
    {kFloatGuid, 3, WaveFile::kEncodingNone},
    {Guid(0x00000006, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71), 6, WaveFile::kEncodingNone},
    {Guid(0x00000007, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71), 7, WaveFile::kEncodingNone},
    {Guid(0x00000002, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71), 2, WaveFile::kEncodingNone},
    {kBFormatPCMGuid, 0, WaveFile::kEncodingBFormatPCM},
    {kBFormatFloatGuid, 0, WaveFile::kEncodingBFormatFloat},
};

constexpr std::uint32_t kExtensibleTag = 0xFFFE;

// Fills a Format from the fmt body. status is 0 when parsed, 2 for a body over 65536 bytes and 3
// when reading threw. A field the body is too short for reads as 0, and Open later refuses zero
// channels, rate or width.
WaveFile::Format ReadFormatChunk(const fs::File& file, const WaveFile::ChunkInfo& chunk, bool shared)
{
    WaveFile::Format format;
    try {
        fs::IPlatformByteStream stream(file, StreamFlags(shared));
        stream.CurPos(chunk.dataPosition);
        if (chunk.size > kMaxHeaderChunk) {
            format.status = 2;
            return format;
        }
        std::vector<std::uint8_t> body(static_cast<std::size_t>(chunk.size));
        stream.ReadBlock(body.data(), static_cast<std::uint32_t>(body.size()));
        const Fields f{body.data(), body.size()};
        format.encoding = WaveFile::kEncodingNone;
        format.formatTag = f.U16(0);
        // A count above 32767 turns negative here and is refused by Open.
        format.channelCount = static_cast<std::int16_t>(f.U16(2));
        format.sampleRate = f.U32(4);
        const std::uint32_t blockAlign = f.U16(12);
        // The container width comes from the frame size, not the bit depth: 24-bit samples stored
        // in 4 bytes with 2 channels have a block align of 8 and give 4. The channel test avoids a
        // division by zero.
        format.bytesPerSample =
            format.channelCount > 0 ? blockAlign / static_cast<std::uint32_t>(format.channelCount) : blockAlign;
        // A 14-byte body has no bit depth field, so the depth is taken to fill the container.
        format.bitsPerSample = body.size() < 16 ? format.bytesPerSample * 8 : f.U16(14);
        format.validBitsPerSample = format.bitsPerSample;

        std::uint32_t tag = format.formatTag;
        // An extensible chunk names its real format by GUID. Most listed GUIDs map back to a plain
        // tag for the switch below; a B-format GUID sets the encoding itself, and the tag stays
        // 0xFFFE so that the switch leaves it alone. An unlisted GUID leaves the encoding at none,
        // which Open refuses.
        if (tag == kExtensibleTag && body.size() >= 40) {
            format.validBitsPerSample = f.U16(18);
            zel::utility::GuidComponents c;
            c.data1 = f.U32(24);
            c.data2 = f.U16(28);
            c.data3 = f.U16(30);
            for (std::size_t i = 0; i < 8; ++i) c.data4[i] = body[32 + i];
            const Guid sub(c);
            for (const auto& s : kSubFormats) {
                if (s.guid == sub) {
                    if (s.encoding != WaveFile::kEncodingNone)
                        format.encoding = s.encoding;
                    else
                        tag = s.tag;
                    break;
                }
            }
            const std::uint32_t mask = f.U32(20);
            const auto channels = static_cast<std::size_t>(std::max(0, format.channelCount));
            // Channels take the set bits from low to high: mask 3 with 4 channels gives labels
            // 100, 101, 0, 0. Surplus bits are ignored, so the layout gets exactly one entry per
            // channel.
            for (std::uint32_t bit = 0; bit < 18 && format.channelLayout.size() < channels; ++bit)
                if (mask & (1u << bit)) format.channelLayout.emplace_back(kWaveChannelMaskLabels[bit]);
            while (format.channelLayout.size() < channels) format.channelLayout.emplace_back(0);
        } else {
            const std::size_t extra = f.U16(16);
            // An extra-byte count that runs past the body is ignored as a whole, not cut.
            // PrepareForReading checks these bytes for the 16-bit-range float marker.
            if (18 + extra <= body.size())
                format.extraFormatBytes.assign(body.begin() + 18, body.begin() + static_cast<std::ptrdiff_t>(18 + extra));
        }
        switch (tag) {
        case 1: format.encoding = WaveFile::kEncodingPCM; break;
        case 3: format.encoding = WaveFile::kEncodingFloat; break;
        case 2: format.encoding = WaveFile::kEncodingMSADPCM; break;
        case 17: format.encoding = WaveFile::kEncodingIMAADPCM; break;
        case 6: format.encoding = WaveFile::kEncodingALaw; break;
        case 7: format.encoding = WaveFile::kEncodingMuLaw; break;
        case 49: format.encoding = WaveFile::kEncodingGSM610; break;
        default: break;
        }
        format.status = 0;
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::FmtChunkReader::Read");
        format.status = 3;
    }
    return format;
}

// Returns null for sample widths and depths that have no converter; Open then refuses the file.
// With 1 to 3 bytes the depth must fill the container and the format is not looked at; with 4 and
// 8 bytes only the format decides.
SampleConverter ChooseConverter(std::uint32_t bytesPerSample, std::uint32_t bits, WaveFile::SampleFormat format)
{
    switch (bytesPerSample) {
    case 1: return bits == 8 ? ConvertInt8ToFloat : nullptr;
    case 2: return bits == 16 ? ConvertInt16ToFloat : nullptr;
    case 3: return bits == 24 ? ConvertInt24ToFloat : nullptr;
    case 4:
        switch (format) {
        case WaveFile::kSampleFormatInt: return ConvertInt32ToFloat;
        case WaveFile::kSampleFormatFloat16Range: return ConvertFloat16RangeToFloat;
        case WaveFile::kSampleFormatFloat24Range: return ConvertFloat24RangeToFloat;
        default: return CopyFloat;
        }
    case 8: return format == WaveFile::kSampleFormatInt ? ConvertInt64ToFloat : ConvertDoubleToFloat;
    default: return nullptr;
    }
}

}  // namespace

// ---- The handle ----

class WaveFile::Impl {
public:
    // Reading fields.
    std::uint32_t sampleRate = 0, channelCount = 0, bytesPerSample = 0, bitsPerSample = 0;
    SampleFormat sampleFormat = kSampleFormatInt;
    std::int64_t totalAudioBytes = 0;
    Format format;
    std::uint64_t fileSize = 0, audioStart = 0, audioEnd = 0;
    ChannelLayout layout;
    bool singleDataChunk = true;
    std::vector<ChunkInfo> dataChunks, metadataChunks;
    fs::File file;
    std::unique_ptr<fs::IPlatformByteStream> readStream;
    bool sharedAccess = false;

    // Writing fields.
    Format writeFormat;
    // buffered writes into raw, so it has to be closed and destroyed first, as CloseWriter does.
    std::unique_ptr<fs::OPlatformByteStream> raw;
    std::unique_ptr<fs::OBufferedByteStream> buffered;
    std::uint64_t riffSizePosition = 4;
    bool reserveRF64 = false;
    std::uint32_t lastChunkID = 0;
    std::uint64_t lastDataSize = 0;
    std::uint64_t junkPosition = 0;
    std::uint64_t dataChunkHeader = 0;  // 0: none open
    std::uint64_t metadataChunkHeader = 0;  // 0: none open
    // Audio offset of the open chunk's first byte; above 0 once earlier data chunks hold audio.
    std::uint64_t dataChunkStart = 0;
    // Counts the audio over all data chunks, not just the open one; for a shared writer it is the
    // furthest end reached.
    std::uint64_t bytesWritten = 0;

    ~Impl();

    void PrepareForReading(const Format& fmt, const std::vector<ChunkInfo>& chunks, const fs::File& f, bool shared);
    bool ReadSampleBytes(std::int64_t offset, std::int64_t count, std::uint8_t* buffer);
    bool ReadMetadataChunk(std::size_t index, std::int64_t offset, std::int64_t count, std::uint8_t* buffer);

    bool PrepareForWriting(const Format& fmt, std::uint32_t sampleFormat, const fs::File& f, bool shared);
    bool IsWriting() const { return raw && buffered; }
    void OpenWriter(bool reserve, bool shared);
    std::uint64_t BeginChunk(std::uint32_t id);
    void EndChunk(std::uint64_t headerPosition, std::optional<std::uint64_t> end = std::nullopt);
    void WriteFormatChunk(const Format& fmt);
    bool WriteSampleBytes(std::uint64_t offset, std::int32_t count, const std::uint8_t* data, std::uint32_t* error);
    bool CloseDataChunk();
    void Finalise(std::uint64_t sampleCount);
    bool CloseWriter(std::uint64_t sampleCount = 0);
    bool BeginMetadataChunk(std::uint32_t id);
    bool WriteMetadataBytes(const std::uint8_t* data, std::int32_t count);
    bool EndMetadataChunk();
};

// A writer dropped without Close still gets its sizes patched; after Close both streams are gone
// and the call does nothing. This path passes a sample count of 0, which is what a ds64 chunk then
// holds.
WaveFile::Impl::~Impl()
{
    readStream.reset();
    CloseWriter();
}

void WaveFile::Impl::PrepareForReading(const Format& fmt, const std::vector<ChunkInfo>& chunks, const fs::File& f,
                                       bool shared)
{
    file = f;
    sharedAccess = shared;
    format = fmt;
    sampleRate = fmt.sampleRate;
    channelCount = static_cast<std::uint32_t>(std::max(0, fmt.channelCount));
    bytesPerSample = fmt.bytesPerSample;
    bitsPerSample = fmt.bitsPerSample;
    layout = fmt.channelLayout;
    sampleFormat = (fmt.encoding == kEncodingFloat || fmt.encoding == kEncodingBFormatFloat) ? kSampleFormatFloat
                                                                                             : kSampleFormatInt;
    for (const auto& c : chunks) {
        // Metadata indexes count what is left, in file order, after dropping fmt, ds64 and the
        // filler chunks.
        if (c.id == kData)
            dataChunks.push_back(c);
        else if (c.id != kJUNQ && c.id != kFmt && c.id != kDs64 && c.id != kJUNK && c.id != kFLLR)
            metadataChunks.push_back(c);
    }
    std::uint64_t total = 0;
    for (const auto& c : dataChunks) total += c.size;  // each is cut to the file: no wrap
    totalAudioBytes = static_cast<std::int64_t>(total);
    if (total != 0) {
        audioStart = dataChunks.front().dataPosition;
        audioEnd = dataChunks.back().dataPosition + dataChunks.back().size;
    }
    fileSize = file.Size();
    readStream = std::make_unique<fs::IPlatformByteStream>(file, StreamFlags(shared));
    // PCM with 24 bits in a 4-byte container means floats in the 24-bit integer range. The member
    // depth becomes 32, the width of the stored float, while fmt keeps 24, so the next test, which
    // needs 32 there, cannot match the same file.
    if (bytesPerSample == 4 && bitsPerSample == 24 && fmt.encoding == kEncodingPCM) {
        sampleFormat = kSampleFormatFloat24Range;
        bitsPerSample = 32;
    }
    // Extra bytes 1, 0 on 32-bit PCM mark floats in the 16-bit integer range; Create writes the
    // same marker.
    if (fmt.extraFormatBytes.size() == 2 && fmt.extraFormatBytes[0] == 1 && fmt.extraFormatBytes[1] == 0 &&
        fmt.bitsPerSample == 32 && fmt.encoding == kEncodingPCM)
        sampleFormat = kSampleFormatFloat16Range;
    if (bytesPerSample == 0) bytesPerSample = bitsPerSample / 8;
    singleDataChunk = dataChunks.size() <= 1;
    // B-format channels get fixed labels in place of those read from the mask. The first, 134, is
    // also what Create looks for to recognise a B-format layout.
    if (fmt.encoding == kEncodingBFormatPCM || fmt.encoding == kEncodingBFormatFloat) {
        const std::size_t n = layout.size();
        static constexpr AudioChannelLabel kAmbi[] = {134, 135, 136, 137};
        for (std::size_t i = 0; i < 3 && i < n; ++i) layout[i] = AudioChannelDescription(kAmbi[i]);
        if (n >= 4 && channelCount != 5) layout[3] = AudioChannelDescription(kAmbi[3]);
    }
}

// offset counts audio bytes from the start of the first data chunk, skipping whatever lies between
// data chunks. The stream is opened again if CloseReadStream dropped it. A range past the end
// gives false without reading; a throw midway also gives false, but may leave the buffer partly
// filled.
bool WaveFile::Impl::ReadSampleBytes(std::int64_t offset, std::int64_t count, std::uint8_t* buffer)
{
    if (!readStream) {
        try {
            readStream = std::make_unique<fs::IPlatformByteStream>(file, StreamFlags(sharedAccess));
        } catch (const fs::file_exception&) {
        }
    }
    if (!readStream || !buffer) return false;
    if (count == 0) return true;
    // Written as a subtraction so that offset + count cannot overflow.
    if (offset < 0 || count < 0 || count > totalAudioBytes - offset) return false;
    try {
        auto remaining = static_cast<std::uint64_t>(count);
        auto position = static_cast<std::uint64_t>(offset);
        while (remaining) {
            std::uint64_t within = position;
            const ChunkInfo* chunk = nullptr;
            // With chunks of 100 and 50 bytes, offset 120 is past the first and leaves 20 within
            // the second, so at most 30 bytes come from there.
            for (const auto& c : dataChunks) {
                if (within < c.size) {
                    chunk = &c;
                    break;
                }
                within -= c.size;
            }
            if (!chunk) return false;
            const std::uint64_t n = std::min({chunk->size - within, remaining, std::uint64_t{2147483648u}});
            readStream->CurPos(chunk->dataPosition + within);
            std::uint64_t done = 0;
            while (done < n) {
                // A run of 2147483648 bytes takes two calls, of 2147483647 bytes and 1 byte.
                const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - done, 0x7FFFFFFF));
                readStream->ReadBlock(buffer + done, piece);
                done += piece;
            }
            buffer += n;
            position += n;
            remaining -= n;
        }
        return true;
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::WaveFile::Impl::ReadSampleBytes");
        return false;
    }
}

// Offset 0 is the chunk's 8-byte header, so id and size can be read along with the body: a 10-byte
// body allows 18 bytes in all.
bool WaveFile::Impl::ReadMetadataChunk(std::size_t index, std::int64_t offset, std::int64_t count,
                                       std::uint8_t* buffer)
{
    if (index >= metadataChunks.size() || !buffer || offset < 0 || count < 0 || count >= 2147483648ll) return false;
    const auto& chunk = metadataChunks[index];
    if (static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count) > chunk.size + 8) return false;
    if (count == 0) return true;
    try {
        if (!readStream) readStream = std::make_unique<fs::IPlatformByteStream>(file, StreamFlags(sharedAccess));
        readStream->CurPos(chunk.headerPosition + static_cast<std::uint64_t>(offset));
        readStream->ReadBlock(buffer, static_cast<std::uint32_t>(count));
        return true;
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::WaveFile::Impl::ReadMetadataChunk");
        return false;
    }
}

// ---- Writing ----

void WaveFile::Impl::OpenWriter(bool reserve, bool shared)
{
    if (!file.Exists() && !file.Create(false)) throw fs::file_exception("cannot create the file");
    raw = std::make_unique<fs::OPlatformByteStream>(file, StreamFlags(shared));
    buffered = std::make_unique<fs::OBufferedByteStream>(*raw, kBufferSize, kDirectWrite);
    reserveRF64 = reserve;
    buffered->WriteU32LE(kRIFF);
    riffSizePosition = buffered->CurPos();
    buffered->WriteU32LE(0);
    buffered->WriteU32LE(kWAVE);
    // The filler body is 28 bytes long, exactly the fixed part of ds64, and its chunk comes right
    // after the 12-byte file header. Finalise can thus overwrite it in place without moving any
    // audio; a text of another length would break that.
    if (reserve) {
        junkPosition = BeginChunk(kJUNK);
        static constexpr char kText[] = "reserved for RF64 ds64 chunk";
        buffered->WriteBlock(reinterpret_cast<const std::uint8_t*>(kText), sizeof kText - 1);
        EndChunk(junkPosition);
    }
}

// Writes a size of 0 and returns the header position, which EndChunk needs to patch it. The
// 12-byte file header comes first, so no chunk starts at 0 and callers can use 0 for no open
// chunk.
std::uint64_t WaveFile::Impl::BeginChunk(std::uint32_t id)
{
    const std::uint64_t position = buffered->CurPos();
    lastChunkID = id;
    buffered->WriteU32LE(id);
    buffered->WriteU32LE(0);
    return position;
}

// Patches the size of the chunk at headerPosition and returns to its end, adding an uncounted pad
// byte after an odd size. end defaults to the current position. The filler chunk at 12 ends at 48,
// which gives 48 - 12 - 8 = 28.
void WaveFile::Impl::EndChunk(std::uint64_t headerPosition, std::optional<std::uint64_t> end)
{
    const std::uint64_t at = end.value_or(buffered->CurPos());
    const std::uint64_t size = at >= headerPosition + 8 ? at - headerPosition - 8 : 0;
    if (lastChunkID == kData) lastDataSize = size;
    buffered->Seek(headerPosition + 4);
    // A size of 4 GiB or more is stored as 0xFFFFFFFF, the RF64 mark for a size held in ds64.
    buffered->WriteU32LE(static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu)));
    buffered->Seek(at);
    if (size & 1) buffered->WriteU8(0);
}

// Chooses between the 16-byte form, 18 bytes with a count of extra bytes, and the 40-byte
// extensible form with mask and GUID. The last is used for B-format and for layouts the mask can
// express, except plain mono and stereo.
void WaveFile::Impl::WriteFormatChunk(const Format& fmt)
{
    std::uint32_t tag = 1;
    Guid sub = kPCMGuid;
    switch (fmt.encoding) {
    case kEncodingFloat: tag = 3, sub = kFloatGuid; break;
    case kEncodingBFormatPCM: tag = 1, sub = kBFormatPCMGuid; break;
    case kEncodingBFormatFloat: tag = 3, sub = kBFormatFloatGuid; break;
    default: break;
    }
    std::uint32_t mask = 0;
    bool fullyMapped = true;
    std::size_t from = 0;
    for (const auto& d : fmt.channelLayout) {
        // The search goes on from the last match, so labels must come in mask order: 100, 101, 102
        // give mask 7, while 100 after 101 is not found and the layout counts as unmapped.
        std::size_t i = from;
        while (i < 18 && kWaveChannelMaskLabels[i] != d.GetLabel()) ++i;
        if (i == 18) {
            fullyMapped = false;
            break;
        }
        mask |= 1u << i;
        from = i;
    }
    // B-format labels are not in the mask table, and only the GUID marks such a file, so it gets
    // the extensible form even without a full mapping.
    const bool ambisonic = fmt.encoding == kEncodingBFormatPCM || fmt.encoding == kEncodingBFormatFloat;
    const bool extensible = (fullyMapped || ambisonic) && fmt.channelLayout != zelmediatypes::CreateStereoChannelLayout() &&
                            fmt.channelLayout != zelmediatypes::CreateMonoChannelLayout();
    std::uint32_t size = extensible ? 40 : (fmt.extraFormatBytes.empty() ? 16 : 18);
    // A debug setting can force another form of the chunk; size then steers the tag and the
    // conditional fields below.
    if (zel::debug::DebugDatabase::GetBoolEntry("zelaudiofile.SpecifyWaveFormatStruct", false)) {
        char text[16];
        std::snprintf(text, sizeof text, "%i", static_cast<int>(size));
        const auto entry = zel::debug::DebugDatabase::Instance().GetEntry("zelaudiofile.WaveFormatStructSize", text);
        const long requested = std::strtol(entry.c_str(), nullptr, 10);
        // Only the four layouts of the chunk exist; any other number keeps the computed size.
        if (requested == 14 || requested == 16 || requested == 18 || requested == 40)
            size = static_cast<std::uint32_t>(requested);
    }

    const auto channels = static_cast<std::uint32_t>(std::max(0, fmt.channelCount));
    const std::uint64_t fmtHeader = BeginChunk(kFmt);
    buffered->WriteU16LE(static_cast<std::uint16_t>(size == 40 ? kExtensibleTag : tag));
    buffered->WriteU16LE(static_cast<std::uint16_t>(channels));
    buffered->WriteU32LE(fmt.sampleRate);
    buffered->WriteU32LE(channels * fmt.sampleRate * fmt.bytesPerSample);
    buffered->WriteU16LE(static_cast<std::uint16_t>(fmt.bytesPerSample * channels));
    if (size >= 16) buffered->WriteU16LE(static_cast<std::uint16_t>(fmt.bitsPerSample));
    const auto extraCount = static_cast<std::uint16_t>(fmt.extraFormatBytes.size());
    if (size == 18) {
        buffered->WriteU16LE(extraCount);
    } else if (size == 40) {
        // The 22 bytes are the valid bits, mask and GUID: 2 + 4 + 16.
        buffered->WriteU16LE(static_cast<std::uint16_t>(22 + extraCount));
        buffered->WriteU16LE(static_cast<std::uint16_t>(fmt.validBitsPerSample));
        buffered->WriteU32LE(mask);
        const auto c = sub.GuidToComponents();
        buffered->WriteU32LE(c.data1);
        buffered->WriteU16LE(c.data2);
        buffered->WriteU16LE(c.data3);
        buffered->WriteBlock(c.data4.data(), 8);
    }
    if ((size == 18 || size == 40) && extraCount) buffered->WriteBlock(fmt.extraFormatBytes.data(), extraCount);
    EndChunk(fmtHeader);
}

// Sets the members the getters use, then writes the file header and the fmt chunk. No data chunk
// is opened yet, so metadata may still go before the audio. On failure the streams are closed
// before returning.
bool WaveFile::Impl::PrepareForWriting(const Format& fmt, std::uint32_t fmtSampleFormat, const fs::File& f,
                                       bool shared)
{
    file = f;
    format = fmt;
    writeFormat = fmt;
    sampleFormat = static_cast<SampleFormat>(fmtSampleFormat);
    sharedAccess = shared;
    sampleRate = fmt.sampleRate;
    channelCount = static_cast<std::uint32_t>(fmt.channelCount);
    bytesPerSample = fmt.bytesPerSample;
    bitsPerSample = fmt.bitsPerSample;
    layout = fmt.channelLayout;
    try {
        OpenWriter(fmt.riffMode == 2, shared);
        WriteFormatChunk(fmt);
        return true;
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::WaveFile::Impl::PrepareForWriting");
        CloseWriter();
        return false;
    }
}

// offset counts bytes over the whole audio, not within a chunk. A plain writer must go on exactly
// where it stopped; a shared one may go back and rewrite, but not to before the open data chunk.
// Without an open data chunk the call begins one, so audio can continue after metadata.
bool WaveFile::Impl::WriteSampleBytes(std::uint64_t offset, std::int32_t count, const std::uint8_t* data,
                                      std::uint32_t* error)
{
    auto fail = [error](std::uint32_t code) {
        if (error) *error = code;
        return false;
    };
    if (error) *error = kWriteOK;
    const bool allowed = sharedAccess || offset == bytesWritten;
    if (!IsWriting() || !allowed || count < 0 || (count > 0 && !data) || metadataChunkHeader != 0)
        return fail(kWriteNotAllowed);
    // A data chunk holds the audio from its start offset on; nothing can go before it.
    if (dataChunkHeader != 0 && offset < dataChunkStart) return fail(kWriteNotAllowed);
    try {
        if (dataChunkHeader == 0) {
            dataChunkHeader = BeginChunk(kData);
            dataChunkStart = offset;
        }
        const auto n = static_cast<std::uint64_t>(count);
        // Without room reserved for ds64 a chunk must stay under 4 GiB, so before this block would
        // reach that, a new data chunk is begun. The block itself is not split, and
        // ReadSampleBytes joins the chunks again.
        if (writeFormat.riffMode == 1 && n + (offset - dataChunkStart) >= k4GiB) {
            EndChunk(dataChunkHeader);
            dataChunkHeader = BeginChunk(kData);
            dataChunkStart = offset;
        }
        // If the open chunk starts at audio offset 1000, offset 1200 lies 200 bytes after its
        // 8-byte header.
        const std::uint64_t target = dataChunkHeader + 8 + (offset - dataChunkStart);
        if (buffered->CurPos() != target) buffered->Seek(target);
        buffered->WriteBlock(data, n);
        // A shared writer that rewrites earlier audio must not count those bytes twice.
        bytesWritten = sharedAccess ? std::max(bytesWritten, offset + n) : bytesWritten + n;
        return true;
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::WaveFile::Impl::WriteSampleBytes");
        return fail(kWriteFailed);
    }
}

// Ends the open data chunk so that metadata can follow. The header is cleared first, so
// CloseWriter does not try a failed patch again.
bool WaveFile::Impl::CloseDataChunk()
{
    const std::uint64_t header = dataChunkHeader;
    dataChunkHeader = 0;
    if (!IsWriting()) return false;
    try {
        if (header == 0) {
            // No data chunk open: only the RIFF size is brought up to date.
            const std::uint64_t end = buffered->CurPos();
            // The file can reach past the current position, so the larger of the two counts, and
            // the stream then goes back to where it was.
            const std::uint64_t length = std::max(buffered->Length(), end);
            buffered->Seek(riffSizePosition);
            buffered->WriteU32LE(static_cast<std::uint32_t>(std::min<std::uint64_t>(length - 8, 0xFFFFFFFFu)));
            buffered->Seek(end);
            return true;
        }
        lastChunkID = kData;
        // The end of the data is the end of what was written, not where a shared writer's
        // last seek left the stream.
        EndChunk(header, header + 8 + (bytesWritten - dataChunkStart));
        return true;
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::WaveFile::Impl::CloseDataChunk");
        return false;
    }
}

// Works on raw, after CloseWriter has closed buffered. If room was reserved and a size has
// outgrown 32 bits, the RIFF tag becomes RF64 and the filler chunk becomes ds64; otherwise the
// filler stays and the file remains plain RIFF.
void WaveFile::Impl::Finalise(std::uint64_t sampleCount)
{
    const std::uint64_t length = raw->Length();
    const std::uint64_t riffSize = length < 8 ? length : length - 8;
    raw->Seek(riffSizePosition);
    raw->WriteU32LE(static_cast<std::uint32_t>(std::min<std::uint64_t>(riffSize, 0xFFFFFFFFu)));
    if (reserveRF64 && (riffSize >= k4GiB || lastDataSize >= k4GiB)) {
        raw->Seek(0);
        raw->WriteU32LE(kRF64);
        raw->Seek(junkPosition);
        raw->WriteU32LE(kDs64);
        raw->WriteU32LE(28);
        raw->WriteU64LE(riffSize);
        raw->WriteU64LE(lastDataSize);
        raw->WriteU64LE(sampleCount);
        // No further table entries follow; this field completes the 28 bytes.
        raw->WriteU32LE(0);
    }
    raw->Flush();
}

// Refuses while any chunk is open, so CloseDataChunk has to come before metadata that follows the
// audio. The data id is refused because audio needs the offsets WriteSampleBytes keeps.
bool WaveFile::Impl::BeginMetadataChunk(std::uint32_t id)
{
    if (!IsWriting() || dataChunkHeader != 0 || metadataChunkHeader != 0 || id == kData) return false;
    try {
        metadataChunkHeader = BeginChunk(id);
        return true;
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::WaveFile::Impl::BeginMetadataChunk");
        return false;
    }
}

bool WaveFile::Impl::WriteMetadataBytes(const std::uint8_t* data, std::int32_t count)
{
    if (!IsWriting() || metadataChunkHeader == 0 || count < 0 || (count && !data)) return false;
    try {
        buffered->WriteBlock(data, static_cast<std::size_t>(count));
        return true;
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::WaveFile::Impl::WriteMetadataBytes");
        return false;
    }
}

// The size comes from the stream position, so it covers all WriteMetadataBytes calls since the
// chunk began. The header is cleared before the patch, so a failure is not tried again by
// CloseWriter.
bool WaveFile::Impl::EndMetadataChunk()
{
    const std::uint64_t header = metadataChunkHeader;
    metadataChunkHeader = 0;
    if (!IsWriting() || header == 0) return false;
    try {
        EndChunk(header);
        return true;
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::WaveFile::Impl::EndMetadataChunk");
        return false;
    }
}

// A failure in one stage is noted in the result, and the later stages still run, so the file gets
// as many of its sizes as possible. On a reader, or when called again, there are no streams to
// close and it gives true.
bool WaveFile::Impl::CloseWriter(std::uint64_t sampleCount)
{
    bool ok = true;
    if (buffered) {
        try {
            // A data chunk still open gets its size, so that the file reads back whole.
            if (metadataChunkHeader != 0) ok = EndMetadataChunk() && ok;
            // The call stands left of && so that an earlier failure does not skip it.
            if (dataChunkHeader != 0) ok = CloseDataChunk() && ok;
            buffered->Close();
        } catch (const fs::file_exception& e) {
            zel::logging::LogException(e, "zelaudiofile::WaveFile::Impl::CloseWriter");
            ok = false;
        }
        buffered.reset();
    }
    if (raw) {
        try {
            if (raw->IsOpen()) Finalise(sampleCount);
        } catch (const fs::file_exception& e) {
            zel::logging::LogException(e, "zelaudiofile::WaveFile::Impl::CloseWriter");
            ok = false;
        }
        raw->Close();
        raw.reset();
    }
    return ok;
}

// ---- Public interface ----

WaveFile::WaveFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Placed after Impl's definition, since unique_ptr needs the complete type to delete it.
WaveFile::~WaveFile() = default;

// Lists every header walked, empty chunks included, without parsing the format. A file that is
// neither RIFF nor RF64 gives no chunks but is not a read error; magic shows what it starts with.
WaveFile::ChunkWalk WaveFile::WalkChunks(const zel::WString& path)
{
    ChunkWalk walk;
    const fs::File file(path, 0);
    if (!file.Exists()) {
        walk.readError = true;
        return walk;
    }
    RiffChunkScanner scan;
    scan.Scan(file, false);
    walk.magic = scan.magic;
    walk.formType = scan.formType;
    walk.readError = scan.error == -2;
    walk.sizeTable = scan.hasSizeTable;
    walk.chunks = std::move(scan.seen);
    return walk;
}

// Returns null, with the reason in status, for anything but PCM or float samples a converter
// exists for. Each check relies on the one before: the file exists, is a WAVE file, has a fmt
// chunk, uses a supported encoding and has usable numbers. A file without audio still opens, with
// 0 samples.
std::unique_ptr<WaveFile> WaveFile::Open(const zel::WString& path, OpenStatus* status, bool sharedAccess)
{
    OpenStatus local;
    OpenStatus& st = status ? *status : local;
    st = {};
    auto refuse = [&st](std::uint32_t code, std::uint32_t detail = 0) {
        st.code = code;
        st.detail = detail;
        return std::unique_ptr<WaveFile>();
    };
    const fs::File file(path, 0);
    if (!file.Exists()) return refuse(kOpenFileNotFound);

    RiffChunkScanner scan;
    scan.Scan(file, sharedAccess);
    if (scan.error == -1) return refuse(kOpenNotWave);
    if (scan.error != 0) return refuse(kOpenReadError);
    if (scan.formType != kWAVE) return refuse(kOpenNotWave);

    const auto fmtChunk =
        std::find_if(scan.chunks.begin(), scan.chunks.end(), [](const ChunkInfo& c) { return c.id == kFmt; });
    if (fmtChunk == scan.chunks.end()) return refuse(kOpenNoFormat);
    const Format format = ReadFormatChunk(file, *fmtChunk, sharedAccess);
    if (format.status == 2) return refuse(kOpenFormatTooLarge);
    if (format.status != 0) return refuse(kOpenFormatReadError);

    switch (format.encoding) {
    case kEncodingPCM:
    case kEncodingFloat:
    case kEncodingBFormatPCM:
    case kEncodingBFormatFloat: break;
    case kEncodingMSADPCM: return refuse(kOpenMSADPCM);
    case kEncodingIMAADPCM: return refuse(kOpenIMAADPCM);
    case kEncodingALaw: return refuse(kOpenALaw);
    case kEncodingMuLaw: return refuse(kOpenMuLaw);
    case kEncodingGSM610: return refuse(kOpenGSM610);
    default: return refuse(kOpenUnknownEncoding, format.formatTag);
    }

    // Values no audio can have are refused here, so that no reader divides by zero or reads
    // frames of a width nothing converts.
    if (format.channelCount <= 0 || format.sampleRate == 0 || format.bytesPerSample == 0)
        return refuse(kOpenInvalidFormat, format.formatTag);

    auto impl = std::make_unique<Impl>();
    impl->PrepareForReading(format, scan.chunks, file, sharedAccess);
    const bool isFloat = impl->sampleFormat == kSampleFormatFloat;
    // Tested on impl, as PrepareForReading may have changed depth and format. Float needs its own
    // width test because ChooseConverter ignores the format below 4 bytes. The last test catches
    // what it lets through at 4 and 8 bytes, such as a bit depth of 0.
    if (!ChooseConverter(impl->bytesPerSample, impl->bitsPerSample, impl->sampleFormat) ||
        (isFloat && impl->bytesPerSample != 4 && impl->bytesPerSample != 8) ||
        impl->bitsPerSample * impl->channelCount < 8)
        return refuse(kOpenInvalidFormat, format.formatTag);
    return std::unique_ptr<WaveFile>(new WaveFile(std::move(impl)));
}

// The parameters are checked before the disk is touched, so a call refused with kCreateBadFormat
// leaves an existing file at path alone; an accepted one deletes it.
std::unique_ptr<WaveFile> WaveFile::Create(const zel::WString& path, std::uint32_t sampleRate,
                                           std::uint32_t channelCount, std::uint32_t bytesPerSample,
                                           std::uint32_t bitsPerSample, std::uint32_t sampleFormat,
                                           const ChannelLayout& layout, std::uint32_t flags, std::uint32_t* error,
                                           bool sharedAccess)
{
    std::uint32_t localError = 0;
    std::uint32_t& err = error ? *error : localError;
    err = kWriteOK;
    Format format;
    format.status = 0;
    format.sampleRate = sampleRate;
    format.channelCount = static_cast<std::int32_t>(std::min<std::uint32_t>(channelCount, 0x7FFFFFFF));
    format.bytesPerSample = bytesPerSample;
    format.bitsPerSample = bitsPerSample;
    format.formatTag = 0;
    format.channelLayout = layout;
    // In mode 1 WriteSampleBytes splits long audio over several data chunks; in mode 2 OpenWriter
    // reserves room for ds64 instead.
    format.riffMode = (flags & kReserveRF64) + 1;
    const bool ambisonic = !layout.empty() && layout.front().GetLabel() == 134;
    switch (sampleFormat) {
    case kSampleFormatInt: format.encoding = ambisonic ? kEncodingBFormatPCM : kEncodingPCM; break;
    case kSampleFormatFloat: format.encoding = ambisonic ? kEncodingBFormatFloat : kEncodingFloat; break;
    case kSampleFormatFloat16Range:
        // PrepareForReading accepts this marker only with a bit depth of 32, and the depth stays
        // as the caller gave it.
        format.extraFormatBytes = {1, 0};
        format.encoding = kEncodingPCM;
        break;
    case kSampleFormatFloat24Range:
        // The caller's depth and width are replaced, because 24 bits in 4 bytes is itself the
        // marker for this format.
        format.bitsPerSample = 24;
        format.bytesPerSample = 4;
        format.encoding = kEncodingPCM;
        break;
    default: err = kCreateBadFormat; return nullptr;
    }
    // The header fields are 16 bits wide: a frame that does not fit them is not writable.
    if (channelCount == 0 || channelCount > 0xFFFF || format.bytesPerSample == 0 ||
        static_cast<std::uint64_t>(format.bytesPerSample) * channelCount > 0xFFFF || format.bitsPerSample > 0xFFFF) {
        // 16383 channels of 4 bytes make 65532 and pass; 16384 make 65536 and are refused.
        err = kCreateBadFormat;
        return nullptr;
    }
    format.validBitsPerSample = format.bitsPerSample;
    const fs::File file(path, 0);
    if (file.Exists()) file.Delete();
    auto impl = std::make_unique<Impl>();
    if (!impl->PrepareForWriting(format, sampleFormat, file, sharedAccess)) {
        err = kCreateFailed;
        return nullptr;
    }
    return std::unique_ptr<WaveFile>(new WaveFile(std::move(impl)));
}

std::uint32_t WaveFile::GetSampleRate() const
{
    return impl_->sampleRate;
}

std::int32_t WaveFile::GetChannelCount() const
{
    return static_cast<std::int32_t>(impl_->channelCount);
}

std::int32_t WaveFile::GetBytesPerSample() const
{
    return static_cast<std::int32_t>(impl_->bytesPerSample);
}

std::int32_t WaveFile::GetBitDepth() const
{
    return static_cast<std::int32_t>(impl_->bitsPerSample);
}

WaveFile::SampleFormat WaveFile::GetSampleFormat() const
{
    return impl_->sampleFormat;
}

// Counts whole frames and drops a partial one at the end: 10 bytes of 2-channel 16-bit audio give
// 10 / 2 / 2 = 2. A writer gives 0, as its totalAudioBytes stays 0.
std::int64_t WaveFile::GetSampleCount() const
{
    if (impl_->bytesPerSample == 0 || impl_->channelCount == 0) return 0;
    return impl_->totalAudioBytes / static_cast<std::int64_t>(impl_->bytesPerSample) /
           static_cast<std::int64_t>(impl_->channelCount);
}

ChannelLayout WaveFile::GetChannelLayout() const
{
    return impl_->layout;
}

SampleConverter WaveFile::GetSampleConverter() const
{
    return ChooseConverter(impl_->bytesPerSample, impl_->bitsPerSample, impl_->sampleFormat);
}

bool WaveFile::ReadSampleBytes(std::int64_t byteOffset, std::int64_t byteCount, std::uint8_t* buffer)
{
    return impl_->ReadSampleBytes(byteOffset, byteCount, buffer);
}

bool WaveFile::WriteSampleBytes(std::uint64_t byteOffset, std::int32_t byteCount, const std::uint8_t* data,
                                std::uint32_t* error)
{
    return impl_->WriteSampleBytes(byteOffset, byteCount, data, error);
}

bool WaveFile::CloseDataChunk()
{
    return impl_->CloseDataChunk();
}

// Gives false on a reader and on a second call. The whole frames written, over all data chunks,
// are passed on for ds64.
bool WaveFile::Close()
{
    if (!impl_->IsWriting()) return false;
    const std::uint64_t frameBytes = static_cast<std::uint64_t>(impl_->channelCount) * impl_->bytesPerSample;
    return impl_->CloseWriter(frameBytes ? impl_->bytesWritten / frameBytes : 0);
}

bool WaveFile::BeginMetadataChunk(std::uint32_t id)
{
    return impl_->BeginMetadataChunk(id);
}

bool WaveFile::WriteMetadataBytes(const std::uint8_t* data, std::int32_t byteCount)
{
    return impl_->WriteMetadataBytes(data, byteCount);
}

bool WaveFile::EndMetadataChunk()
{
    return impl_->EndMetadataChunk();
}

// The next read opens the file again, so this can be called between reads.
void WaveFile::CloseReadStream()
{
    impl_->readStream.reset();
}

zel::WString WaveFile::GetPath() const
{
    return impl_->file.FullPath();
}

// For a reader this is the fmt chunk as parsed, so its depth can differ from GetBitDepth: 24 here
// and 32 there for floats in the 24-bit range.
const WaveFile::Format& WaveFile::GetFormat() const
{
    return impl_->format;
}

bool WaveFile::IsSingleDataChunk() const
{
    return impl_->singleDataChunk;
}

bool WaveFile::IsLastDataChunkOpenEnded() const
{
    return !impl_->dataChunks.empty() && impl_->dataChunks.back().openEnded;
}

const std::vector<WaveFile::ChunkInfo>& WaveFile::GetDataChunks() const
{
    return impl_->dataChunks;
}

std::size_t WaveFile::GetMetadataChunkCount() const
{
    return impl_->metadataChunks.size();
}

bool WaveFile::ReadMetadataChunk(std::size_t index, std::int64_t offset, std::int64_t count, std::uint8_t* buffer)
{
    return impl_->ReadMetadataChunk(index, offset, count, buffer);
}

// size includes the 8-byte header, matching the offsets ReadMetadataChunk takes. place tells where
// the chunk lies relative to the audio. In a 1000-byte file with audio from 100 to 900, a body at
// 40 gives 0.5 x 40 / 1000 = 0.02, and one at 950 gives 0.5 + 0.5 x 50 / 100 = 0.75. Without audio
// it is 1.
bool WaveFile::GetMetadataChunkInfo(std::size_t index, std::uint32_t& id, std::uint64_t& size, double& place) const
{
    if (index >= impl_->metadataChunks.size()) return false;
    const auto& c = impl_->metadataChunks[index];
    id = c.id;
    size = c.size + 8;
    const auto& m = *impl_;
    if (m.totalAudioBytes == 0 || m.fileSize == 0) {
        place = 1.0;
    } else if (c.dataPosition < m.audioStart) {
        place = 0.5 * static_cast<double>(c.dataPosition) / static_cast<double>(m.fileSize);
    } else {
        const double tail = static_cast<double>(m.fileSize) - static_cast<double>(m.audioEnd);
        place = tail > 0 ? 0.5 + 0.5 * (static_cast<double>(c.dataPosition) - static_cast<double>(m.audioEnd)) / tail
                         : 1.0;
    }
    return true;
}

}  // namespace zelaudiofile
