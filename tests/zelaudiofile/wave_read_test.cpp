/*
 * Builds WAVE files byte by byte, puts them in a memory file system and checks what WaveFile::Open
 * makes of them. Small files go through OpenBytes, which reuses one path, so a test finishes with
 * one file before it opens the next. The tests cover three stages: whether a file is accepted and
 * with which status, how the chunk walk finds the audio and metadata, and how the fmt chunk sets
 * format, converter and layout. Sample offsets and lengths are in bytes, counted over the joined
 * audio of all data chunks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "WaveBytes.h"
#include "zelaudiofile/WaveFile.h"

namespace zelaudiofile {
namespace {

using namespace testing;

// Returns null when the file is refused. Callers that do not care why leave status out, and a
// local one takes its place.
std::unique_ptr<WaveFile> OpenBytes(const std::string& bytes, WaveFile::OpenStatus* status = nullptr)
{
    PutFile(L"mem:/read.wav", bytes);
    WaveFile::OpenStatus local;
    return WaveFile::Open(L"mem:/read.wav", status ? status : &local, false);
}

// Reduces the layout to plain ids in channel order, so that a whole layout compares with one list.
std::vector<AudioChannelLabel> Labels(const WaveFile& file)
{
    std::vector<AudioChannelLabel> labels;
    for (const auto& d : file.GetChannelLayout()) labels.push_back(d.GetLabel());
    return labels;
}

// The step through int16_t gives a negative value its 16-bit pattern before LE widens it: -2
// becomes 0xFFFE and is stored as FE FF.
std::string Samples16(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) s += LE(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
    return s;
}

// The code and detail are those expected in OpenStatus after a refused open.
struct StatusCase {
    const char* name;
    std::string bytes;
    std::uint32_t code;
    std::uint32_t detail;
};

// With code 8, detail holds the format tag from the fmt chunk: 0x55 for an unknown tag, but 0xFFFE
// when the unknown value is in the extensible sub-format. In the code 9 rows it is the tag as
// well, 1 or 3. The other rows expect 0.
TEST(WaveFileOpen, StatusCodes)
{
    // A good data chunk, so the rows that use it are refused for their header or fmt chunk alone.
    const std::string data = Chunk("data", Samples16({1, 2}));
    // FmtBody takes tag, channels, rate, block align and bits. The cut header passes its length,
    // 11, because the text contains zero bytes; a whole RIFF header has 12. The large fmt chunk is
    // 16 + 65536 = 65552 bytes. Channel count 0xFFFF is -1 when read as a signed 16-bit number.
    const std::vector<StatusCase> cases = {
        {"neither RIFF nor RF64", "RIFX" + LE(100, 4) + "WAVE" + PcmFmt(1, 2) + data, 2, 0},
        {"form type not WAVE", Riff(PcmFmt(1, 2) + data, "RIFF", "AVI "), 2, 0},
        {"header cut short", std::string("RIFF\x04\x00\x00\x00WAV", 11), 3, 0},
        {"no fmt chunk", Riff(data), 5, 0},
        {"fmt chunk over 64 KiB", Riff(Chunk("fmt ", FmtBody(1, 1, 48000, 2, 16) + std::string(65536, '\0')) + data), 6,
         0},
        {"extensible tag in 18 bytes", Riff(Chunk("fmt ", FmtBody(0xFFFE, 1, 48000, 2, 16) + LE(0, 2)) + data), 8,
         0xFFFE},
        {"unknown tag", Riff(Chunk("fmt ", FmtBody(0x55, 1, 48000, 2, 16)) + data), 8, 0x55},
        {"unknown extensible sub-format", Riff(ExtensibleFmt(1, 2, 16, 4, WaveGuid(0x55)) + data), 8, 0xFFFE},
        {"MS ADPCM", Riff(Chunk("fmt ", FmtBody(2, 1, 48000, 256, 4)) + data), 10, 0},
        {"IMA ADPCM", Riff(Chunk("fmt ", FmtBody(17, 1, 48000, 256, 4)) + data), 11, 0},
        {"A-law", Riff(Chunk("fmt ", FmtBody(6, 1, 48000, 1, 8)) + data), 12, 0},
        {"mu-law", Riff(Chunk("fmt ", FmtBody(7, 1, 48000, 1, 8)) + data), 13, 0},
        {"mu-law extensible", Riff(ExtensibleFmt(1, 1, 8, 4, WaveGuid(7)) + data), 13, 0},
        {"GSM 6.10", Riff(Chunk("fmt ", FmtBody(49, 1, 48000, 65, 0)) + data), 14, 0},
        // Values that describe no audio are refused instead of dividing by zero later.
        {"zero channels", Riff(Chunk("fmt ", FmtBody(1, 0, 48000, 2, 16)) + data), 9, 1},
        {"negative channels", Riff(Chunk("fmt ", FmtBody(1, 0xFFFF, 48000, 2, 16)) + data), 9, 1},
        {"rate 0", Riff(Chunk("fmt ", FmtBody(1, 1, 0, 2, 16)) + data), 9, 1},
        {"block align 0", Riff(Chunk("fmt ", FmtBody(1, 2, 48000, 0, 16)) + data), 9, 1},
        {"4 bits per frame", Riff(Chunk("fmt ", FmtBody(1, 1, 48000, 1, 4)) + data), 9, 1},
        {"12 bits in 2 bytes: no converter", Riff(Chunk("fmt ", FmtBody(1, 1, 48000, 2, 12)) + data), 9, 1},
        {"16-bit float", Riff(Chunk("fmt ", FmtBody(3, 1, 48000, 2, 16)) + data), 9, 3},
        {"5-byte samples", Riff(Chunk("fmt ", FmtBody(1, 1, 48000, 5, 40)) + data), 9, 1},
    };
    for (const auto& c : cases) {
        // 99 is not expected in any row, so a field that Open left alone would show.
        WaveFile::OpenStatus status{99, 99};
        EXPECT_EQ(OpenBytes(c.bytes, &status), nullptr) << c.name;
        EXPECT_EQ(status.code, c.code) << c.name;
        EXPECT_EQ(status.detail, c.detail) << c.name;
    }
    WaveFile::OpenStatus status{99, 99};
    EXPECT_EQ(WaveFile::Open(L"mem:/does-not-exist.wav", &status, false), nullptr);
    EXPECT_EQ(status.code, 1u);
}

TEST(WaveFileOpen, PlainPcmGettersAndSamples)
{
    WaveFile::OpenStatus status{99, 99};
    // Six 2-byte samples in two channels: 12 bytes, 3 frames.
    auto file = OpenBytes(Riff(PcmFmt(2, 2, 44100) + Chunk("data", Samples16({1, -2, 3, -4, 5, -6}))), &status);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(status.code, 0u);
    EXPECT_EQ(status.detail, 0u);
    EXPECT_EQ(file->GetSampleRate(), 44100u);
    EXPECT_EQ(file->GetChannelCount(), 2);
    EXPECT_EQ(file->GetBytesPerSample(), 2);
    EXPECT_EQ(file->GetBitDepth(), 16);
    EXPECT_EQ(file->GetSampleFormat(), WaveFile::kSampleFormatInt);
    EXPECT_EQ(file->GetSampleCount(), 3);
    // A plain fmt chunk has no channel mask, and the layout stays empty rather than being filled
    // with a default.
    EXPECT_TRUE(file->GetChannelLayout().empty());
    EXPECT_EQ(file->GetSampleConverter(), &ConvertInt16ToFloat);

    std::uint8_t bytes[8] = {};
    // Skips frame 0, which is 2 channels * 2 bytes, and reads the other two frames.
    ASSERT_TRUE(file->ReadSampleBytes(4, 8, bytes));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 8), Samples16({3, -4, 5, -6}));
    // An empty read exactly at the end is allowed.
    EXPECT_TRUE(file->ReadSampleBytes(12, 0, bytes));
    // Bytes 8 to 16 are asked for and only 12 exist. The read is refused as a whole, not
    // shortened.
    EXPECT_FALSE(file->ReadSampleBytes(8, 8, bytes));  // past the audio
    EXPECT_FALSE(file->ReadSampleBytes(-2, 2, bytes));
    EXPECT_FALSE(file->ReadSampleBytes(0, 2, nullptr));
}

TEST(WaveFileWalk, PadBytesAndOddPositions)
{
    // "LIST" of 3 bytes followed by its pad byte 0: the next header starts one byte later.
    auto padded = OpenBytes(Riff(PcmFmt(1, 2) + Chunk("LIST", "abc") + Chunk("data", Samples16({7, 8}))));
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(padded->GetSampleCount(), 2);
    // LIST counts as metadata; fmt and data do not.
    EXPECT_EQ(padded->GetMetadataChunkCount(), 1u);

    // No pad byte: at the odd position the first byte is not 0, so the header is read there.
    auto unpadded = OpenBytes(Riff(PcmFmt(1, 2) + Chunk("LIST", "abc", -1, false) + Chunk("data", Samples16({7, 8}))));
    ASSERT_NE(unpadded, nullptr);
    // With the LIST header at position p, its body ends at p + 11, an odd position when p is even.
    // The byte there is the 'd' of "data"; skipping it as padding would lose the chunk.
    EXPECT_EQ(unpadded->GetSampleCount(), 2);
    std::uint8_t bytes[4];
    ASSERT_TRUE(unpadded->ReadSampleBytes(0, 4, bytes));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), Samples16({7, 8}));
}

TEST(WaveFileWalk, TruncatedAndZeroSizeDataChunks)
{
    // openEnded is the expected IsLastDataChunkOpenEnded: the data chunk has size 0 and the audio
    // is taken to run to the end of the file.
    struct Case {
        const char* name;
        std::string tail;  // after the fmt chunk
        std::int64_t frames;
        bool openEnded;
    };
    const std::string audio = Samples16({1, 2, 3, 4});
    // After a data chunk of size 0, the next 8 bytes are tried as a header. If that chunk fits,
    // the empty one is dropped. If not, the audio runs to the end: in the fourth row samples 3 and
    // 4 read as size 0x00040003, far too large, so all 12 bytes count as 6 frames. In the third
    // row it is a size of 0 that marks the bytes as audio, giving 16 bytes or 8 frames.
    const std::vector<Case> cases = {
        {"size past the end is cut", Chunk("data", audio, 1000), 4, false},
        {"zero size, then a fitting header: dropped", Chunk("data", "", 0) + Chunk("data", audio), 4, false},
        {"zero size, then size 0: runs to the end", Chunk("data", "", 0) + std::string(4, 'x') + LE(0, 4) + audio, 8,
         true},
        {"zero size, then a size that does not fit", Chunk("data", "", 0) + audio + LE(0, 4), 6, true},
        {"zero size with fewer than 8 bytes after it", Chunk("data", "", 0) + std::string(6, '\1'), 0, false},
        {"a last header with nothing after it", Chunk("data", "", 0), 0, false},
        {"two data chunks", Chunk("data", Samples16({1, 2})) + Chunk("LIST", "ab") + Chunk("data", Samples16({3, 4})),
         4, false},
    };
    for (const auto& c : cases) {
        auto file = OpenBytes(Riff(PcmFmt(1, 2) + c.tail));
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(file->GetSampleCount(), c.frames) << c.name;
        EXPECT_EQ(file->IsLastDataChunkOpenEnded(), c.openEnded) << c.name;
        std::uint8_t bytes[2];
        // The buffer holds one mono frame, so the read must succeed exactly when there is any
        // audio.
        EXPECT_EQ(file->ReadSampleBytes(0, 2, bytes), c.frames > 0) << c.name;
    }
}

TEST(WaveFileWalk, ReadAcrossTwoDataChunksIsContiguous)
{
    auto file = OpenBytes(Riff(PcmFmt(1, 2) + Chunk("data", Samples16({1, 2, 3})) + Chunk("data", Samples16({4, 5}))));
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsSingleDataChunk());
    EXPECT_EQ(file->GetSampleCount(), 5);
    std::uint8_t bytes[6];
    // Bytes 2 to 8 of the joined audio: four from the first chunk, which holds 6, and two from the
    // second. The header between them must not show up in the result.
    ASSERT_TRUE(file->ReadSampleBytes(2, 6, bytes));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 6), Samples16({2, 3, 4}));
}

TEST(WaveFileWalk, Rf64SizeTable)
{
    // A sparse memory file of 5 GiB: the ds64 data size applies to the "data" chunk, and a
    // table entry overrides the header size of another chunk.
    const std::uint64_t dataSize = 5ull << 30;
    // RIFF size, data size and sample count take 8 bytes each, then a 4-byte table count and one
    // 12-byte entry. RIFF size and sample count are left 0, so the frame count expected below has
    // to come from the data size.
    const std::string ds64Body = LE(0, 8) + LE(dataSize, 8) + LE(0, 8) + LE(1, 4) + "LIST" + LE(2, 8);
    const std::string head = "RF64" + LE(0xFFFFFFFF, 4) + "WAVE" + Chunk("ds64", ds64Body) + PcmFmt(2, 2) +
                             Chunk("LIST", "ab", 0xFFFFFFFF) + "data" + LE(0xFFFFFFFF, 4);
    const zel::WString path = L"mem:/rf64.wav";
    PutFile(path, head + Samples16({1, 2}));
    {
        zel::filesupport::OPlatformByteStream out(zel::filesupport::File(path), 1);
        // Writing only the last byte stretches the file to its full length. The block closes the
        // stream before the file is opened for reading.
        out.Seek(head.size() + dataSize - 1);
        out.WriteU8(0);
    }
    WaveFile::OpenStatus status;
    auto file = WaveFile::Open(path, &status, false);
    ASSERT_NE(file, nullptr) << status.code;
    EXPECT_EQ(file->GetSampleCount(), static_cast<std::int64_t>(dataSize / 4));
    // Shows that the walk used the table's size of 2 for LIST. With the 0xFFFFFFFF from its header
    // it would have jumped past the data chunk.
    EXPECT_EQ(file->GetMetadataChunkCount(), 1u);
    std::uint8_t bytes[4];
    ASSERT_TRUE(file->ReadSampleBytes(0, 4, bytes));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), Samples16({1, 2}));
    Memory()->Delete(path);
}

TEST(WaveFileWalk, Ds64TableCountThatWouldWrapIsIgnored)
{
    // 28 + 12 * 0x15555556 wraps to 32 in 32-bit arithmetic; the table must not be read.
    const std::string ds64Body = LE(0, 8) + LE(4, 8) + LE(0, 8) + LE(0x15555556, 4);
    // The one entry present gives "fmt " a size of 1 byte. The file still has to open with its 4
    // bytes of audio, 2 frames.
    auto file = OpenBytes("RF64" + LE(0xFFFFFFFF, 4) + "WAVE" + Chunk("ds64", ds64Body + "fmt " + LE(1, 8)) +
                          PcmFmt(1, 2) + "data" + LE(0xFFFFFFFF, 4) + Samples16({1, 2}));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSampleCount(), 2);
}

TEST(WaveFileFormat, SampleFormatsFromFmt)
{
    struct Case {
        const char* name;
        std::string fmt;
        WaveFile::SampleFormat format;
        int bitDepth;
        SampleConverter converter;
    };
    // Tag, bytes per sample and bits decide together. Four bytes with 24 bits is a float format
    // reported with depth 32, and 32 bits followed by an extra field of 01 00 is another. The
    // 14-byte chunk has no bits field, so the depth comes from the block align: 4 bytes / 2
    // channels = 16 bits.
    const std::vector<Case> cases = {
        {"8-bit", Chunk("fmt ", FmtBody(1, 1, 48000, 1, 8)), WaveFile::kSampleFormatInt, 8, ConvertInt8ToFloat},
        {"24-bit", Chunk("fmt ", FmtBody(1, 1, 48000, 3, 24)), WaveFile::kSampleFormatInt, 24, ConvertInt24ToFloat},
        {"32-bit int", Chunk("fmt ", FmtBody(1, 1, 48000, 4, 32)), WaveFile::kSampleFormatInt, 32, ConvertInt32ToFloat},
        {"float", Chunk("fmt ", FmtBody(3, 1, 48000, 4, 32)), WaveFile::kSampleFormatFloat, 32, CopyFloat},
        {"double", Chunk("fmt ", FmtBody(3, 1, 48000, 8, 64)), WaveFile::kSampleFormatFloat, 64, ConvertDoubleToFloat},
        {"64-bit int", Chunk("fmt ", FmtBody(1, 1, 48000, 8, 64)), WaveFile::kSampleFormatInt, 64, ConvertInt64ToFloat},
        {"4 bytes, 24 bits", Chunk("fmt ", FmtBody(1, 1, 48000, 4, 24)), WaveFile::kSampleFormatFloat24Range, 32,
         ConvertFloat24RangeToFloat},
        {"32 bits, extra 01 00", Chunk("fmt ", FmtBody(1, 1, 48000, 4, 32) + LE(2, 2) + LE(1, 2)),
         WaveFile::kSampleFormatFloat16Range, 32, ConvertFloat16RangeToFloat},
        {"extensible float", ExtensibleFmt(1, 4, 32, 4, WaveGuid(3)), WaveFile::kSampleFormatFloat, 32, CopyFloat},
        {"14-byte fmt: bits from block align", Chunk("fmt ", FmtBody(1, 2, 48000, 4, 16).substr(0, 14)),
         WaveFile::kSampleFormatInt, 16, ConvertInt16ToFloat},
    };
    for (const auto& c : cases) {
        auto file = OpenBytes(Riff(c.fmt + Chunk("data", std::string(16, '\0'))));
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(file->GetSampleFormat(), c.format) << c.name;
        EXPECT_EQ(file->GetBitDepth(), c.bitDepth) << c.name;
        // Compares function pointers, so the exact converter is pinned and not just its result.
        EXPECT_EQ(file->GetSampleConverter(), c.converter) << c.name;
    }
}

TEST(WaveFileFormat, ChannelLayouts)
{
    struct Case {
        const char* name;
        std::string fmt;
        std::vector<AudioChannelLabel> labels;
    };
    // Set mask bits are handed out from the lowest up, one per channel. Spare bits are dropped and
    // channels without a bit get label 0. With the ambisonic GUID the first bits mean other
    // labels: mask 0x10F has bits 0, 1, 2, 3 and 8, which give 134, 135, 136 and then the usual
    // 103 and 106.
    const std::vector<Case> cases = {
        {"mask 0x3F, 2 channels", ExtensibleFmt(2, 2, 16, 0x3F, WaveGuid(1)), {100, 101}},
        {"mask 0, 3 channels", ExtensibleFmt(3, 2, 16, 0, WaveGuid(1)), {0, 0, 0}},
        {"5.1 mask", ExtensibleFmt(6, 2, 16, 0x3F, WaveGuid(1)), {100, 101, 102, 103, 104, 105}},
        {"bits 6 to 17 in order", ExtensibleFmt(12, 2, 16, 0x3FFC0, WaveGuid(1)),
         {107, 108, 106, 109, 110, 111, 112, 114, 113, 115, 117, 116}},
        {"bits above 17 ignored", ExtensibleFmt(2, 2, 16, 0xFFFC0001, WaveGuid(1)), {100, 0}},
        {"B-format, 4 channels", ExtensibleFmt(4, 2, 16, 0, AmbisonicGuid(1)), {134, 135, 136, 137}},
        {"B-format float, 5 channels", ExtensibleFmt(5, 4, 32, 0x10F, AmbisonicGuid(3)), {134, 135, 136, 103, 106}},
    };
    for (const auto& c : cases) {
        // 120 bytes are whole frames in each row: 30 frames of 4 bytes, 5 frames of 24.
        auto file = OpenBytes(Riff(c.fmt + Chunk("data", std::string(120, '\0'))));
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(Labels(*file), c.labels) << c.name;
    }
}

TEST(WaveFileOpen, NoDataChunk)
{
    // A file without audio still opens. Its length is 0, so an empty read is the only one that
    // succeeds.
    auto file = OpenBytes(Riff(PcmFmt(2, 2) + Chunk("LIST", "abcd")));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSampleCount(), 0);
    std::uint8_t bytes[4];
    EXPECT_FALSE(file->ReadSampleBytes(0, 4, bytes));
    EXPECT_TRUE(file->ReadSampleBytes(0, 0, bytes));
}

TEST(WaveFileOpen, MetadataChunkBytesAndPlace)
{
    auto file = OpenBytes(Riff(Chunk("bext", "abcd") + PcmFmt(1, 2) + Chunk("JUNK", "xx") +
                               Chunk("data", Samples16({1, 2})) + Chunk("LIST", "efgh")));
    ASSERT_NE(file, nullptr);
    // JUNK is not counted, so index 0 is bext and index 1 is LIST, in file order across the audio.
    ASSERT_EQ(file->GetMetadataChunkCount(), 2u);
    std::uint8_t bytes[12];
    // The bytes include the 8-byte chunk header, so a 4-byte body gives 12. Starting at 1 with the
    // same length would pass the end and is refused.
    ASSERT_TRUE(file->ReadMetadataChunk(1, 0, 12, bytes));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 12), "LIST" + LE(4, 4) + "efgh");
    EXPECT_FALSE(file->ReadMetadataChunk(1, 1, 12, bytes));
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    // The last value tells where the chunk lies relative to the audio: below 0.5 for one before
    // it, above 0.5 for one after it.
    double before = 0, after = 0;
    ASSERT_TRUE(file->GetMetadataChunkInfo(0, id, size, before));
    EXPECT_EQ(id, MakeChunkID("bext"));
    EXPECT_EQ(size, 12u);
    ASSERT_TRUE(file->GetMetadataChunkInfo(1, id, size, after));
    EXPECT_LT(before, 0.5);
    EXPECT_GT(after, 0.5);
}

}  // namespace
}  // namespace zelaudiofile
