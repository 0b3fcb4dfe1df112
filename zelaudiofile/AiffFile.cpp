/*
 * Reads and writes AIFF and AIFC files behind AiffFile, whose methods mostly forward to Impl.
 * Reading starts with Walk, which lists the chunks; Impl::Open then takes the format from COMM,
 * finds the samples in SSND and has BuildLayout make the channel labels. ReadSampleBytes hands out
 * bytes in file order, and the two converter getters tell the caller how to make floats of them.
 * Writing is sequential: WriteHeader leaves sizes and frame count at 0, Write appends sample
 * bytes, and Close fills in the real figures.
 */
#include "zelaudiofile/AiffFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "zelcore/filesupport.h"
#include "zelcore/logging.h"
#include "zelcore/strings.h"

namespace zelaudiofile {

namespace fs = zel::filesupport;

namespace {

constexpr std::uint32_t kFORM = MakeChunkID("FORM");
constexpr std::uint32_t kAIFF = MakeChunkID("AIFF");
constexpr std::uint32_t kAIFC = MakeChunkID("AIFC");
constexpr std::uint32_t kCOMM = MakeChunkID("COMM");
constexpr std::uint32_t kSSND = MakeChunkID("SSND");
constexpr std::uint32_t kCHAN = MakeChunkID("CHAN");
constexpr std::uint32_t kFVER = MakeChunkID("FVER");
// Limits what a damaged size field can make ReadChunk allocate for COMM or CHAN.
constexpr std::uint32_t kMaxHeaderChunk = 65536;

// Big-endian fields; a field beyond the bytes read reads as 0.
struct BEFields {
    const std::uint8_t* bytes;
    std::size_t size;
    std::uint64_t Get(std::size_t offset, std::size_t width) const
    {
        // The width is compared with the bytes left, not offset + width with size, so a huge
        // offset cannot wrap around. With 18 bytes, a 4-byte field at offset 16 reads as 0, not as
        // the 2 bytes that exist.
        if (offset > size || width > size - offset) return 0;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v = v << 8 | bytes[offset + i];
        return v;
    }
    std::uint8_t U8(std::size_t o) const { return static_cast<std::uint8_t>(Get(o, 1)); }
    std::uint16_t U16(std::size_t o) const { return static_cast<std::uint16_t>(Get(o, 2)); }
    std::uint32_t U32(std::size_t o) const { return static_cast<std::uint32_t>(Get(o, 4)); }
};

// Copies the four bytes without swapping, to be compared with MakeChunkID constants. The size next
// to an ID is a number and needs BE32, which makes 256 of the bytes 00 00 01 00.
std::uint32_t LoadID(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint32_t BE32(const std::uint8_t* p)
{
    return BEFields{p, 4}.U32(0);
}

struct LabelPair {
    std::uint32_t coreAudio;
    AudioChannelLabel label;
};
// Each value occurs once in its column, so a label found here survives writing and reading back.
// FromCoreAudio and ToCoreAudio search the table in opposite directions; a duplicate would make
// one of them depend on the order of entries.
constexpr LabelPair kLabels[] = {{1, 100},  {2, 101},  {3, 102},  {4, 103},  {5, 104},  {6, 105},  {7, 107},
                                 {8, 108},  {9, 106},  {10, 109}, {11, 110}, {12, 111}, {13, 112}, {14, 114},
                                 {15, 113}, {16, 115}, {17, 117}, {18, 116}, {33, 129}, {34, 130}, {35, 118},
                                 {36, 119}, {37, 131}, {38, 132}, {39, 133}, {200, 134}, {201, 135}, {202, 136},
                                 {203, 137}};

// An unlisted value gives 0, the label this code uses for an unknown channel. 301 and 302 share
// their labels with 1 and 2, so they are written back as 1 and 2.
AudioChannelLabel FromCoreAudio(std::uint32_t label)
{
    if (label == 301) return 100;  // headphone left and right
    if (label == 302) return 101;
    for (const auto& p : kLabels)
        if (p.coreAudio == label) return p.label;
    return 0;
}

// A label without an entry, 0 among them, is written as 42, which FromCoreAudio reads back as 0.
std::uint32_t ToCoreAudio(AudioChannelLabel label)
{
    for (const auto& p : kLabels)
        if (p.label == label) return p.coreAudio;
    return 42;
}

bool IsType(std::uint32_t type, const char (&a)[5], const char (&b)[5])
{
    return type == MakeChunkID(a) || type == MakeChunkID(b);
}

}  // namespace

// Decodes the 80-bit extended number that COMM uses for the sample rate: a sign bit, 15 exponent
// bits with a bias of 16383, and a 64-bit mantissa whose top bit is the integer part. Infinity and
// NaN come through as such, and Impl::Open refuses them.
double ReadExtended80(const std::uint8_t* b)
{
    const bool negative = (b[0] & 0x80) != 0;
    const int exponent = ((b[0] & 0x7F) << 8) | b[1];
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | b[2 + i];
    if (exponent == 0x7FFF) return mantissa ? std::numeric_limits<double>::quiet_NaN()
                                            : (negative ? -HUGE_VAL : HUGE_VAL);
    // The further 63 turns the mantissa from an integer into a number with one bit before the
    // point. For 40 0E AC 44 and six zero bytes the exponent is 16398 and the mantissa 44100 *
    // 2^48; scaling by 2^(15 - 63) gives 44100.
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return negative ? -value : value;
}

void WriteExtended80(double value, std::uint8_t* b)
{
    std::memset(b, 0, 10);
    if (!(value != 0.0) || !std::isfinite(value)) return;  // 0, NaN and inf are stored as 0
    const bool negative = value < 0;
    int e = 0;
    const double f = std::frexp(std::fabs(value), &e);  // |value| = f * 2^e, f in [0.5, 1)
    // frexp yields a fraction below 1 while the format wants one from 1 up to 2, hence e - 1. For
    // 48000, f is 0.732421875 and e is 16, so the exponent is 16398 and the bytes begin 40 0E BB
    // 80.
    const int exponent = e - 1 + 16383;
    if (exponent <= 0 || exponent >= 0x7FFF) return;
    // f is at least 0.5 and below 1, so the product lies from 2^63 up to but not including 2^64:
    // it fits, and the explicit integer bit is set.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(f, 64));
    b[0] = static_cast<std::uint8_t>((negative ? 0x80 : 0) | (exponent >> 8));
    b[1] = static_cast<std::uint8_t>(exponent);
    for (int i = 0; i < 8; ++i) b[2 + i] = static_cast<std::uint8_t>(mantissa >> (8 * (7 - i)));
}

// Works in one direction per object: Open sets readStream, WriteHeader sets raw and buffered. The
// methods test these pointers, so sample reads from a file being written and writes to one being
// read return false.
class AiffFile::Impl {
public:
    fs::File file;
    std::unique_ptr<fs::IPlatformByteStream> readStream;
    std::uint64_t fileSize = 0;
    // chunks lists what Walk found in file order, with sizes already cut to the file;
    // metadataChunks holds those Open does not interpret itself.
    std::vector<ChunkEntry> chunks, metadataChunks;
    std::uint64_t audioStart = 0, audioBytes = 0;
    std::uint32_t formType = 0, compressionType = 0;
    zel::WString compressionName, compressionTypeText;
    SampleFormat sampleFormat = kSampleFormatBigEndianInt;
    std::int16_t channels = 0;
    ChannelLayout layout;
    std::uint32_t frames = 0;
    std::int16_t bits = 0;
    double sampleRate = 0;

    // Writing.
    std::unique_ptr<fs::OPlatformByteStream> raw;
    std::unique_ptr<fs::OBufferedByteStream> buffered;
    // The two positions are where Close puts the frame count and the SSND size. written counts
    // sample bytes and is the only offset Write accepts next.
    std::uint64_t commFramesPosition = 0, ssndHeader = 0, written = 0;
    bool ssndStarted = false;

    // Finishes a file the caller did not close, but its result is lost; a caller who must know of
    // a failure calls Close first.
    ~Impl() { Close(); }

    // With several chunks of one ID the first in the file counts. The pointer refers into chunks
    // and holds only while that vector is not changed.
    const ChunkEntry* First(std::uint32_t id) const
    {
        for (const auto& c : chunks)
            if (c.id == id) return &c;
        return nullptr;
    }

    // Lists the chunks without reading their contents. A file too short for the 12-byte form
    // header, or with another ID there, is kNotAiff, which InputFile reports as neither WAVE nor
    // AIFF; a failed read further on is kChunkReadError.
    std::uint32_t Walk()
    {
        std::uint8_t head[12];
        try {
            readStream->CurPos(0);
            readStream->ReadBlock(head, 12);
        } catch (const fs::file_exception&) {
            return kNotAiff;
        }
        formType = LoadID(head + 8);
        if (LoadID(head) != kFORM || (formType != kAIFF && formType != kAIFC)) return kNotAiff;
        const std::uint64_t formSize = BE32(head + 4);
        std::uint64_t end = formSize + 8;
        // A form size of 0, or one that reaches past the file, is replaced by the file's end, so
        // the chunks that are there can still be found.
        if (formSize == 0 || end > fileSize) end = fileSize;
        std::uint64_t position = 12;
        try {
            while (position + 8 < end) {
                std::uint8_t header[8];
                readStream->CurPos(position);
                readStream->ReadBlock(header, 8);
                std::uint64_t size = BE32(header + 4);
                // A chunk that claims more than is left is cut: with 1000 bytes declared and 100
                // present it is listed with 100. Later bounds checks rely on this. The loop
                // condition guarantees that the subtraction does not go below 0.
                size = std::min(size, end - (position + 8));
                chunks.push_back({LoadID(header), size, position});
                position += 8 + size;
                // Chunks start at even positions and the pad byte is not part of the size: a chunk
                // at 12 with 23 bytes ends at 43, so the next header is at 44.
                if (position & 1) ++position;
            }
        } catch (const fs::file_exception&) {
            return kChunkReadError;
        }
        return kOK;
    }

    // Reads the contents without the 8-byte header. The size is not limited here, so the caller
    // checks it against kMaxHeaderChunk first; a failed read throws file_exception.
    std::vector<std::uint8_t> ReadChunk(const ChunkEntry& c)
    {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.size));
        readStream->CurPos(c.headerPosition + 8);
        readStream->ReadBlock(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return bytes;
    }

    // Leaves exactly one entry per channel. CHAN decides if it can be read; otherwise stereo gets
    // its two labels, and 3, 4 or 6 channels get theirs only with defaultLayouts. Remaining
    // counts, mono included, keep label 0. channels must be set before the call.
    void BuildLayout(bool defaultLayouts)
    {
        const auto count = static_cast<std::size_t>(std::max<int>(0, channels));
        layout.clear();
        const ChunkEntry* chan = First(kCHAN);
        bool fromChan = false;
        if (chan && chan->size <= kMaxHeaderChunk) {
            try {
                const auto bytes = ReadChunk(*chan);
                const BEFields f{bytes.data(), bytes.size()};
                const std::uint32_t tag = f.U32(0);
                if (tag == 0) {
                    const std::uint64_t n = f.U32(8);
                    // The descriptions are 20 bytes each and start at byte 12, with the label
                    // first. n comes from the file, so the loop also stops at the data: 52 bytes
                    // hold two descriptions however large n is.
                    for (std::uint64_t i = 0; i < n && 12 + 20 * i + 4 <= bytes.size(); ++i)
                        layout.emplace_back(FromCoreAudio(f.U32(static_cast<std::size_t>(12 + 20 * i))));
                } else if (tag == 0x10000) {
                    const std::uint32_t bitmap = f.U32(4);
                    // Channels follow the order of the set bits, from the lowest up; only the 18
                    // lowest bits are looked at.
                    for (std::uint32_t bit = 0; bit < 18; ++bit)
                        if (bitmap & (1u << bit)) layout.emplace_back(kWaveChannelMaskLabels[bit]);
                }
                // Set for other tags too, so a CHAN in a form not handled above gives label 0 for
                // all channels and not the default layout.
                fromChan = true;
            } catch (const fs::file_exception&) {
                layout.clear();
            }
        }
        if (fromChan) {
            layout.resize(count);  // cut, or padded with label 0
            return;
        }
        layout.assign(count, AudioChannelDescription(0));
        static constexpr AudioChannelLabel k3[] = {100, 101, 102}, k4[] = {100, 101, 104, 105},
                                           k6[] = {100, 107, 102, 101, 108, 106};
        auto apply = [this](const AudioChannelLabel* labels, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) layout[i] = AudioChannelDescription(labels[i]);
        };
        if (count == 2) {
            layout = {AudioChannelDescription(100), AudioChannelDescription(101)};
        } else if (defaultLayouts) {
            if (count == 3) apply(k3, 3);
            if (count == 4) apply(k4, 4);
            if (count == 6) apply(k6, 6);
        }
    }

    // Returns kOK or the error code, and fills in error's other fields for two of the failures.
    // The order matters: the compression type can change bits, which the frame count depends on,
    // and BuildLayout needs the channel count.
    std::uint32_t Open(const zel::WString& path, bool defaultLayouts, Error& error)
    {
        file = fs::File(path, 0);
        if (!file.Exists()) return kFileNotFound;
        fileSize = file.Size();
        readStream = std::make_unique<fs::IPlatformByteStream>(file, 1);
        if (const auto walked = Walk(); walked != kOK) return walked;

        const ChunkEntry* comm = First(kCOMM);
        const bool aifc = formType == kAIFC;
        // 18 bytes hold the channel count, frame count, sample size and rate. AIFC adds a 4-byte
        // type and the length byte of a name, which makes 23, so the fixed offsets used below lie
        // inside the chunk.
        if (!comm || comm->size < (aifc ? 23u : 18u) || comm->size > kMaxHeaderChunk) return kBadCOMM;
        std::vector<std::uint8_t> bytes;
        try {
            bytes = ReadChunk(*comm);
        } catch (const fs::file_exception&) {
            return kBadCOMM;
        }
        const BEFields f{bytes.data(), bytes.size()};
        channels = static_cast<std::int16_t>(f.U16(0));
        frames = f.U32(2);
        bits = static_cast<std::int16_t>(f.U16(6));
        sampleRate = ReadExtended80(bytes.data() + 8);
        if (aifc) {
            compressionType = LoadID(bytes.data() + 18);
            // Float samples take 32 bits even if COMM states a smaller size.
            if (IsType(compressionType, "FL32", "fl32") && bits < 32) bits = 32;
            std::size_t nameLength = f.U8(22);
            // The length byte may claim more than the chunk holds; the name is cut there, and also
            // at a zero byte.
            nameLength = std::min<std::size_t>(nameLength, bytes.size() - 23);
            const auto* name = reinterpret_cast<const char*>(bytes.data() + 23);
            compressionName = zel::string::UTF8to16(std::string_view(name, strnlen(name, nameLength)));
            const auto* type = reinterpret_cast<const char*>(bytes.data() + 18);
            compressionTypeText = zel::string::AsciiToUTF16(type, strnlen(type, 4));
        }
        // Channel counts and rates no audio can have; checked before anything divides by them.
        if (channels < 0 || !std::isfinite(sampleRate) || !(sampleRate > 0.0)) return kBadCOMM;

        // A file that declares no audio needs no SSND chunk; audioBytes then stays 0 and the frame
        // count is set to 0 below.
        if (frames != 0 && channels != 0 && bits != 0) {
            const ChunkEntry* ssnd = First(kSSND);
            if (!ssnd || ssnd->size < 8) return kBadSSND;
            std::uint8_t head[8];
            try {
                readStream->CurPos(ssnd->headerPosition + 8);
                readStream->ReadBlock(head, 8);
            } catch (const fs::file_exception&) {
                return kBadSSND;
            }
            const std::uint64_t offset = BE32(head);
            if (offset > ssnd->size - 8) return kBadSSND;  // the offset points past the chunk
            // The 16 are the chunk header and the two 4-byte fields, offset and block size, ahead
            // of the samples. A chunk of 1008 bytes with offset 0 thus holds 1000 bytes of audio.
            audioStart = ssnd->headerPosition + 16 + offset;
            audioBytes = ssnd->size - offset - 8;
        }

        if (formType == kAIFF || compressionType == MakeChunkID("NONE")) {
            sampleFormat = kSampleFormatBigEndianInt;
        } else if (IsType(compressionType, "in24", "IN24")) {
            sampleFormat = kSampleFormatBigEndianInt;
            bits = 24;
        } else if (IsType(compressionType, "in32", "IN32")) {
            sampleFormat = kSampleFormatBigEndianInt;
            bits = 32;
        } else if (IsType(compressionType, "fl32", "FL32")) {
            sampleFormat = kSampleFormatFloat;
        } else if (compressionType == MakeChunkID("sowt")) {
            sampleFormat = kSampleFormatLittleEndianInt;
        } else {
            error.compressionName = compressionName;
            error.compressionType = compressionTypeText;
            return kUnknownCompression;
        }
        // Sizes between whole bytes, such as 12 or 20 bits, are refused, so GetBytesPerSample is 1
        // to 4 for a file opened for reading.
        if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || (sampleFormat == kSampleFormatFloat && bits != 32)) {
            error.detail = static_cast<std::uint32_t>(static_cast<std::int32_t>(bits));
            return kUnsupportedBits;
        }
        // The frame count is cut to what the SSND data holds once the sample size is final
        // ("in24" and "in32" override the size COMM gives).
        const std::uint64_t bytesPerFrame = static_cast<std::uint64_t>(bits) * static_cast<std::uint64_t>(channels) / 8;
        // 1000 bytes of 24-bit stereo, at 6 bytes per frame, give 166 frames; the last 4 bytes are
        // no whole frame. The zero test comes first because the next branch divides.
        if (bytesPerFrame == 0 || audioBytes == 0)
            frames = 0;
        else if (audioBytes / bytesPerFrame < frames)
            frames = static_cast<std::uint32_t>(audioBytes / bytesPerFrame);
        BuildLayout(defaultLayouts);
        for (const auto& c : chunks)
            if (c.id != kSSND && c.id != kCOMM && c.id != kCHAN && c.id != kFVER) metadataChunks.push_back(c);
        return kOK;
    }

    bool ReadSampleBytes(std::int64_t offset, std::int64_t count, std::uint8_t* buffer)
    {
        if (!readStream || !buffer || offset < 0 || count < 0 || count >= 2147483648ll) return false;
        // The limit is the audio held by SSND, not the frame count. Both operands are known to be
        // non-negative by now, so the unsigned sum is exact.
        if (static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count) > audioBytes) return false;
        if (count == 0) return true;
        try {
            readStream->CurPos(audioStart + static_cast<std::uint64_t>(offset));
            readStream->ReadBlock(buffer, static_cast<std::uint32_t>(count));
            return true;
        } catch (const fs::file_exception&) {
            return false;
        }
    }

    // Writing.
    void WriteHeader(std::uint32_t format, const ChannelLayout& channelLayout)
    {
        raw = std::make_unique<fs::OPlatformByteStream>(file, 1);
        buffered = std::make_unique<fs::OBufferedByteStream>(*raw, 32768, 4096);
        auto& out = *buffered;
        out.WriteBlock(reinterpret_cast<const std::uint8_t*>("FORM"), 4);
        out.WriteU32BE(0);
        out.WriteBlock(reinterpret_cast<const std::uint8_t*>(format == 1 ? "AIFF" : "AIFC"), 4);
        if (format != 1) {
            out.WriteBlock(reinterpret_cast<const std::uint8_t*>("FVER"), 4);
            out.WriteU32BE(4);
            out.WriteU32BE(0xA2805140);
        }
        const std::string name = zel::string::UTF16to8(compressionName);
        // The size is rounded up to even, in step with the pad byte written below. The 21
        // characters of the float name give 44; an empty name gives 24, with 22 fixed bytes, the
        // length byte and one pad.
        const std::uint32_t commSize =
            format == 1 ? 18 : static_cast<std::uint32_t>((22 + 1 + name.size() + 1) & ~std::size_t{1});
        out.WriteBlock(reinterpret_cast<const std::uint8_t*>("COMM"), 4);
        out.WriteU32BE(commSize);
        out.WriteU16BE(static_cast<std::uint16_t>(channels));
        commFramesPosition = out.CurPos();
        out.WriteU32BE(0);
        out.WriteU16BE(static_cast<std::uint16_t>(bits));
        std::uint8_t rate[10];
        WriteExtended80(sampleRate, rate);
        out.WriteBlock(rate, 10);
        if (format != 1) {
            const char* type = format == 2 ? "sowt" : "fl32";
            out.WriteBlock(reinterpret_cast<const std::uint8_t*>(type), 4);
            out.WriteU8(static_cast<std::uint8_t>(name.size()));
            out.WriteBlock(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
            if ((1 + name.size()) & 1) out.WriteU8(0);
        }
        out.WriteBlock(reinterpret_cast<const std::uint8_t*>("CHAN"), 4);
        // Uses the form BuildLayout reads with tag 0: three words, then 20 bytes per channel, of
        // which only the label is set. Stereo makes 52 bytes.
        out.WriteU32BE(static_cast<std::uint32_t>(12 + 20 * channelLayout.size()));
        out.WriteU32BE(0);
        out.WriteU32BE(0);
        out.WriteU32BE(static_cast<std::uint32_t>(channelLayout.size()));
        for (const auto& d : channelLayout) {
            out.WriteU32BE(ToCoreAudio(d.GetLabel()));
            for (int i = 0; i < 4; ++i) out.WriteU32BE(0);
        }
    }

    bool Write(std::uint64_t offset, std::int32_t count, const std::uint8_t* data, std::uint32_t* error)
    {
        auto fail = [error](std::uint32_t code) {
            if (error) *error = code;
            return false;
        };
        if (error) *error = kOK;
        // Samples can only be appended, so offset must equal the bytes written so far. A count of
        // 0 is accepted even without data and still starts the SSND chunk.
        if (!buffered || offset != written || count < 0 || (count && !data)) return fail(kWriteRefused);
        try {
            if (!ssndStarted) {
                // SSND starts with the first write, so a file without one has no such chunk. The
                // three zero words are its size, offset and block size; Close replaces the first.
                // Sample bytes follow as given, so the caller supplies them in file order.
                ssndHeader = buffered->CurPos();
                buffered->WriteBlock(reinterpret_cast<const std::uint8_t*>("SSND"), 4);
                for (int i = 0; i < 3; ++i) buffered->WriteU32BE(0);
                ssndStarted = true;
            }
            buffered->WriteBlock(data, static_cast<std::size_t>(count));
            written += static_cast<std::uint64_t>(count);
            return true;
        } catch (const fs::file_exception& e) {
            zel::logging::LogException(e, "zelaudiofile::AiffFile::Impl::Write");
            return fail(kWriteFailed);
        }
    }

    // Returns false if there is nothing to finish, as for a file opened for reading or already
    // closed; that also makes the destructor's call harmless after an explicit Close. On failure
    // the streams are released all the same.
    bool Close()
    {
        if (!buffered) return false;
        bool ok = true;
        try {
            if (ssndStarted && (written & 1)) buffered->WriteU8(0);
            // The buffer must be flushed before raw is moved back to patch the header, or its
            // remaining bytes would land in the wrong place.
            buffered->Close();
            if (ssndStarted) {
                raw->Seek(ssndHeader + 4);
                // The 8 are the offset and block size words: 1000 sample bytes give 1008. A pad
                // byte is not counted, and sizes beyond 32 bits are stored as the largest value.
                raw->WriteU32BE(static_cast<std::uint32_t>(std::min<std::uint64_t>(written + 8, 0xFFFFFFFFu)));
            }
            const std::uint64_t frameBytes = static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bits) / 8;
            raw->Seek(commFramesPosition);
            raw->WriteU32BE(frameBytes ? static_cast<std::uint32_t>(written / frameBytes) : 0);
            const std::uint64_t length = raw->Length();
            raw->Seek(4);
            raw->WriteU32BE(static_cast<std::uint32_t>(std::min<std::uint64_t>(length - 8, 0xFFFFFFFFu)));
        } catch (const fs::file_exception& e) {
            zel::logging::LogException(e, "zelaudiofile::AiffFile::Impl::Close");
            ok = false;
        }
        // buffered writes through raw, so it goes first.
        buffered.reset();
        raw.reset();
        return ok;
    }
};

AiffFile::AiffFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AiffFile::~AiffFile() = default;

std::unique_ptr<AiffFile> AiffFile::Open(const zel::WString& path, bool defaultLayouts, Error* error)
{
    Error local;
    Error& err = error ? *error : local;
    auto impl = std::make_unique<Impl>();
    try {
        err.code = impl->Open(path, defaultLayouts, err);
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::AiffFile::Open");
        // Impl::Open lets exceptions out where it does not catch them, as while opening the
        // stream; they must not look like success.
        if (err.code == kOK) err.code = kChunkReadError;
    }
    if (err.code != kOK) return nullptr;
    return std::unique_ptr<AiffFile>(new AiffFile(std::move(impl)));
}

std::unique_ptr<AiffFile> AiffFile::Create(const zel::WString& path, std::int32_t sampleRate, std::uint16_t channels,
                                           std::uint16_t bitsPerSample, std::uint32_t sampleFormat,
                                           const ChannelLayout& layout, Error* error)
{
    Error local;
    Error& err = error ? *error : local;
    err.code = kOK;
    // 1 writes a plain AIFF with big-endian integers, 2 an AIFC of type sowt, 3 an AIFC of type
    // fl32; WriteHeader chooses by the same number.
    if (sampleFormat < 1 || sampleFormat > 3) {
        err.code = kCreateBadFormat;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->file = fs::File(path, 0);
    impl->channels = static_cast<std::int16_t>(channels);
    impl->bits = static_cast<std::int16_t>(bitsPerSample);
    impl->sampleRate = sampleRate;
    impl->sampleFormat = static_cast<SampleFormat>(sampleFormat == 1 ? 1 : sampleFormat == 2 ? 2 : 3);
    impl->compressionName = sampleFormat == 3 ? zel::WString(L"32-bit floating point") : zel::WString();
    impl->layout = layout;
    try {
        // An existing file is lost even if creating the new one then fails.
        if (impl->file.Exists()) impl->file.Delete();
        if (!impl->file.Create(false)) throw fs::file_exception("cannot create the file");
        impl->WriteHeader(sampleFormat, layout);
    } catch (const fs::file_exception& e) {
        zel::logging::LogException(e, "zelaudiofile::AiffFile::Create");
        err.code = kCreateFailed;
        return nullptr;
    }
    return std::unique_ptr<AiffFile>(new AiffFile(std::move(impl)));
}

std::int32_t AiffFile::GetChannelCount() const
{
    return impl_->channels;
}

// The stored count is unsigned, so larger ones are held at 2147483647. It comes from reading only
// and stays 0 for a file made by Create.
std::int32_t AiffFile::GetSampleCount() const
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(impl_->frames, 0x7FFFFFFF));
}

std::int32_t AiffFile::GetBytesPerSample() const
{
    return impl_->bits / 8;
}

double AiffFile::GetSampleRate() const
{
    return impl_->sampleRate;
}

ChannelLayout AiffFile::GetChannelLayout() const
{
    return impl_->layout;
}

AiffFile::SampleFormat AiffFile::GetSampleFormat() const
{
    return impl_->sampleFormat;
}

std::uint32_t AiffFile::GetFormType() const
{
    return impl_->formType;
}

zel::WString AiffFile::GetCompressionName() const
{
    return impl_->compressionName;
}

zel::WString AiffFile::GetCompressionType() const
{
    return impl_->compressionTypeText;
}

bool AiffFile::ReadSampleBytes(std::int64_t byteOffset, std::int64_t byteCount, std::uint8_t* buffer)
{
    return impl_->ReadSampleBytes(byteOffset, byteCount, buffer);
}

// This step comes before GetSampleConverter's: it swaps big-endian samples, 32-bit floats
// included. nullptr for 16-bit to 32-bit little-endian samples means there is nothing to do.
RawSampleConverter AiffFile::GetRawSampleConverter() const
{
    const bool littleEndian = impl_->sampleFormat == kSampleFormatLittleEndianInt;
    switch (GetBytesPerSample()) {
    case 1: return FlipInt8Sign;  // AIFF 8-bit samples are signed in either byte order
    case 2: return littleEndian ? nullptr : ByteSwap16;
    case 3: return littleEndian ? nullptr : ByteSwap24;
    case 4: return littleEndian ? nullptr : ByteSwap32;
    default: return nullptr;
    }
}

SampleConverter AiffFile::GetSampleConverter() const
{
    const bool integer = impl_->sampleFormat != kSampleFormatFloat;
    switch (GetBytesPerSample()) {
    case 1: return ConvertInt8ToFloat;
    case 2: return ConvertInt16ToFloat;
    case 3: return ConvertInt24ToFloat;
    case 4: return integer ? ConvertInt32ToFloat : CopyFloat;
    case 8: return integer ? ConvertInt64ToFloat : ConvertDoubleToFloat;
    default: return nullptr;
    }
}

std::size_t AiffFile::GetMetadataChunkCount() const
{
    return impl_->metadataChunks.size();
}

// Positions count from the chunk's header, so offset 0 yields its ID and size field, and the
// contents start at 8. A file made by Create has no metadata chunks, so the index test also keeps
// readStream from being used there.
bool AiffFile::ReadMetadataChunk(std::size_t index, std::int64_t offset, std::int64_t count, std::uint8_t* buffer)
{
    if (index >= impl_->metadataChunks.size() || !buffer || offset < 0 || count < 0 || count >= 2147483648ll)
        return false;
    const auto& c = impl_->metadataChunks[index];
    if (static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count) > c.size + 8) return false;
    try {
        impl_->readStream->CurPos(c.headerPosition + static_cast<std::uint64_t>(offset));
        impl_->readStream->ReadBlock(buffer, static_cast<std::uint32_t>(count));
        return true;
    } catch (const fs::file_exception&) {
        return false;
    }
}

bool AiffFile::WriteSampleBytes(std::uint64_t byteOffset, std::int32_t byteCount, const std::uint8_t* data,
                                std::uint32_t* error)
{
    return impl_->Write(byteOffset, byteCount, data, error);
}

bool AiffFile::Close()
{
    return impl_->Close();
}

}  // namespace zelaudiofile
