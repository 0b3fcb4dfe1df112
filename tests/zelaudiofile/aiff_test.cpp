/*
 * Builds AIFF and AIFC files byte by byte, opens them through AiffFile, and checks the decoded
 * samples, the error codes and the channel labels. The builders nest: chunk bodies go through
 * AiffChunk, and Form wraps the joined chunks, with sizes a test can override to make bad files.
 * OpenBytes puts the result at one fixed memory path, which the next call overwrites, and ReadAll
 * turns an opened file back into interleaved floats. The last test goes the other way: it writes
 * with Create and reads its own output with Open.
 */
#include <gtest/gtest.h>

#include <vector>

#include "WaveBytes.h"
#include "zelaudiofile/AiffFile.h"

namespace zelaudiofile {
namespace {

using namespace testing;

// An 80-bit float: the exponent 0x400E less the bias 16383 is 15, and the top mantissa bits 0xAC44
// are 44100, which lies between 2^15 and 2^16, so no scaling is left. The length 10 must be given,
// because the plain text constructor would stop at the first zero byte.
const std::string kRate44100("\x40\x0E\xAC\x44\x00\x00\x00\x00\x00\x00", 10);

// The size field leaves out the pad byte, and the pad follows the real body length even when size
// overrides the field. "abc" is stored with size 3 and takes four bytes.
std::string AiffChunk(const std::string& id, const std::string& body, std::int64_t size = -1)
{
    std::string s = id + BE(size < 0 ? body.size() : static_cast<std::uint64_t>(size), 4) + body;
    if (body.size() & 1) s += '\0';
    return s;
}

// Without a compression type the body is 18 bytes. With one, four type bytes and a counted name
// follow, padded so that count byte and name are even together: an empty name takes 2 bytes, "IMA
// 4:1" takes 1 + 7 = 8. The 16-bit casts let a test pass -2 channels, stored as 0xFFFE.
std::string Comm(int channels, std::uint32_t frames, int bits, const std::string& compression = "",
                 const std::string& name = "")
{
    std::string body = BE(static_cast<std::uint16_t>(channels), 2) + BE(frames, 4) + BE(static_cast<std::uint16_t>(bits), 2) +
                       kRate44100;
    if (!compression.empty()) {
        body += compression + static_cast<char>(name.size()) + name;
        if ((name.size() + 1) & 1) body += '\0';
    }
    return AiffChunk("COMM", body);
}

// The offset is stored and also filled with that many zero bytes ahead of the audio, so a reader
// that ignored it would return zeros first.
std::string Ssnd(const std::string& audio, std::uint32_t offset = 0)
{
    return AiffChunk("SSND", BE(offset, 4) + BE(0, 4) + std::string(offset, '\0') + audio);
}

// The default size counts the form type and the chunks, but not the 8 bytes of "FORM" and the size
// field itself.
std::string Form(const std::string& type, const std::string& chunks, std::int64_t size = -1)
{
    return "FORM" + BE(size < 0 ? 4 + chunks.size() : static_cast<std::uint64_t>(size), 4) + type + chunks;
}

std::unique_ptr<AiffFile> OpenBytes(const std::string& bytes, AiffFile::Error* error = nullptr, bool defaults = true)
{
    PutFile(L"mem:/a.aif", bytes);
    AiffFile::Error local;
    return AiffFile::Open(L"mem:/a.aif", defaults, error ? error : &local);
}

// Runs the two stages in order: the raw converter, if there is one, fixes the whole buffer,
// counted in bytes, and then the sample converter pulls out one channel at a time with the channel
// count as its stride. For 16-bit stereo, channel 1 starts at byte 2.
std::vector<float> ReadAll(AiffFile& file)
{
    const int channels = file.GetChannelCount(), width = file.GetBytesPerSample();
    const auto total = static_cast<std::size_t>(file.GetSampleCount() * channels * width);
    std::vector<std::uint8_t> bytes(total), fixed(total);
    EXPECT_TRUE(file.ReadSampleBytes(0, static_cast<std::int64_t>(total), bytes.data()));
    const std::uint8_t* source = bytes.data();
    if (auto raw = file.GetRawSampleConverter()) {
        raw(bytes.data(), fixed.data(), static_cast<std::int32_t>(total), 1);
        source = fixed.data();
    }
    std::vector<float> out(static_cast<std::size_t>(file.GetSampleCount() * channels));
    std::vector<float> plane(static_cast<std::size_t>(file.GetSampleCount()));
    for (int c = 0; c < channels; ++c) {
        file.GetSampleConverter()(source + c * width, plane.data(), static_cast<std::uint32_t>(plane.size()), channels);
        for (std::size_t i = 0; i < plane.size(); ++i) out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = plane[i];
    }
    return out;
}

TEST(AiffFileOpen, SampleFormats)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<float> samples;
        bool raw;
    };
    // 0x4000 is 16384, and 16384 / 32768 = 0.5; 0xC000 is -16384 as a signed value and gives -0.5.
    const std::string be16 = BE(0x4000, 2) + BE(0xC000, 2);
    const std::string le16 = LE(0x4000, 2) + LE(0xC000, 2);
    // The last field tells whether a raw converter must exist. It is false for "sowt" alone, whose
    // samples are little-endian already. The case that claims 100 frames has 4 bytes of audio, so
    // 4 / 2 = 2 frames remain.
    const std::vector<Case> cases = {
        {"AIFF 16-bit", Form("AIFF", Comm(1, 2, 16) + Ssnd(be16)), {0.5f, -0.5f}, true},
        {"AIFC NONE", Form("AIFC", Comm(1, 2, 16, "NONE") + Ssnd(be16)), {0.5f, -0.5f}, true},
        {"AIFC sowt", Form("AIFC", Comm(1, 2, 16, "sowt") + Ssnd(le16)), {0.5f, -0.5f}, false},
        {"AIFF 8-bit signed", Form("AIFF", Comm(1, 3, 8) + Ssnd(std::string("\x00\x40\xC0", 3))), {0.0f, 0.5f, -0.5f},
         true},
        {"AIFF 24-bit", Form("AIFF", Comm(1, 1, 24) + Ssnd(BE(0xC00000, 3))), {-0.5f}, true},
        {"in24 forces 24 bits", Form("AIFC", Comm(1, 1, 16, "in24") + Ssnd(BE(0x400000, 3))), {0.5f}, true},
        {"in32 forces 32 bits", Form("AIFC", Comm(1, 1, 16, "in32") + Ssnd(BE(0x40000000, 4))), {0.5f}, true},
        // The frame count is cut by the 3-byte size "in24" gives, not the 2 bytes COMM says.
        {"in24 frames cut to the data", Form("AIFC", Comm(1, 2, 16, "in24") + Ssnd(BE(0x400000, 3) + "x")), {0.5f},
         true},
        {"fl32 with 16 bits in COMM", Form("AIFC", Comm(1, 1, 16, "fl32") + Ssnd(BE(0x3F000000, 4))), {0.5f}, true},
        {"frame count above the data is lowered", Form("AIFF", Comm(1, 100, 16) + Ssnd(be16)), {0.5f, -0.5f}, true},
        {"SSND offset 4", Form("AIFF", Comm(1, 2, 16) + Ssnd(be16, 4)), {0.5f, -0.5f}, true},
        {"FORM size 0 walks to the end", Form("AIFF", Comm(1, 2, 16) + Ssnd(be16), 0), {0.5f, -0.5f}, true},
        {"odd chunk and its pad", Form("AIFF", AiffChunk("NAME", "abc") + Comm(1, 2, 16) + Ssnd(be16)), {0.5f, -0.5f},
         true},
    };
    for (const auto& c : cases) {
        AiffFile::Error error;
        auto file = OpenBytes(c.bytes, &error);
        ASSERT_NE(file, nullptr) << c.name << " code " << error.code;
        EXPECT_EQ(file->GetSampleRate(), 44100.0) << c.name;
        EXPECT_EQ(file->GetRawSampleConverter() != nullptr, c.raw) << c.name;
        EXPECT_EQ(ReadAll(*file), c.samples) << c.name;
    }
}

TEST(AiffFileOpen, ErrorCodes)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t code, detail;
    };
    const std::string audio = BE(1, 2) + BE(2, 2);
    // The detail is nonzero just for code 7, where it carries the bit count from COMM. An 18-byte
    // COMM has no compression type, which AIFC needs, hence code 4. With 4 bits, 4 / 8 gives 0
    // whole bytes per frame, so the depth must be refused before the audio size is divided by it.
    const std::vector<Case> cases = {
        {"not FORM", "RIFF" + BE(4, 4) + "AIFF", 2, 0},
        {"short header", "FORM", 2, 0},
        {"wrong form type", Form("WAVE", Comm(1, 2, 16) + Ssnd(audio)), 2, 0},
        {"no COMM", Form("AIFF", Ssnd(audio)), 4, 0},
        {"COMM too short for AIFC", Form("AIFC", Comm(1, 2, 16) + Ssnd(audio)), 4, 0},
        {"no SSND", Form("AIFF", Comm(1, 2, 16)), 5, 0},
        {"SSND offset past its chunk", Form("AIFF", Comm(1, 2, 16) + AiffChunk("SSND", BE(100, 4) + BE(0, 4) + audio)),
         5, 0},
        {"unknown compression", Form("AIFC", Comm(1, 2, 16, "ima4", "IMA 4:1") + Ssnd(audio)), 6, 0},
        {"12 bits", Form("AIFF", Comm(1, 2, 12) + Ssnd(audio)), 7, 12},
        {"4 bits, 1 channel: no division by zero", Form("AIFF", Comm(1, 2, 4) + Ssnd(audio)), 7, 4},
        {"fl32 with 64 bits", Form("AIFC", Comm(1, 2, 64, "fl32") + Ssnd(audio)), 7, 64},
        {"negative channel count", Form("AIFF", Comm(-2, 2, 16) + Ssnd(audio)), 4, 0},
        {"rate 0", Form("AIFF", AiffChunk("COMM", BE(1, 2) + BE(2, 4) + BE(16, 2) + std::string(10, '\0')) + Ssnd(audio)),
         4, 0},
    };
    for (const auto& c : cases) {
        AiffFile::Error error;
        EXPECT_EQ(OpenBytes(c.bytes, &error), nullptr) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.detail, c.detail) << c.name;
    }
    AiffFile::Error error;
    // The table compares numbers only, so the unknown compression is opened once more for its type
    // and name.
    OpenBytes(Form("AIFC", Comm(1, 2, 16, "ima4", "IMA 4:1") + Ssnd(audio)), &error);
    EXPECT_EQ(error.compressionName, L"IMA 4:1");
    EXPECT_EQ(error.compressionType, L"ima4");
    // The same error object held code 6 until here, so a 1 shows that Open replaces what an
    // earlier failure left.
    EXPECT_EQ(AiffFile::Open(L"mem:/missing.aif", true, &error), nullptr);
    EXPECT_EQ(error.code, 1u);
}

std::vector<AudioChannelLabel> Labels(const AiffFile& file)
{
    std::vector<AudioChannelLabel> labels;
    for (const auto& d : file.GetChannelLayout()) labels.push_back(d.GetLabel());
    return labels;
}

TEST(AiffFileOpen, ChannelLayouts)
{
    // Each description is 20 bytes, a label and 16 zero bytes, after a 12-byte head whose last
    // field is the description count.
    auto chan = [](std::uint32_t tag, std::uint32_t bitmap, std::vector<std::uint32_t> labels) {
        std::string body = BE(tag, 4) + BE(bitmap, 4) + BE(labels.size(), 4);
        for (auto l : labels) body += BE(l, 4) + std::string(16, '\0');
        return AiffChunk("CHAN", body);
    };
    struct Case {
        const char* name;
        int channels;
        std::string chanChunk;
        bool defaults;
        std::vector<AudioChannelLabel> labels;
    };
    // Tag 0 takes the labels from the descriptions and 0x10000 from the bitmap, where 0x3F sets
    // six bits and gives 100 to 105 in order. The layout must end up with one label per channel:
    // of three descriptions for 2 channels the third is dropped, and two for 3 channels are filled
    // up with 0, which also stands for a label that has no match, such as 99.
    const std::vector<Case> cases = {
        {"6 channels, defaults", 6, "", true, {100, 107, 102, 101, 108, 106}},
        {"6 channels, no defaults", 6, "", false, {0, 0, 0, 0, 0, 0}},
        {"2 channels always", 2, "", false, {100, 101}},
        {"4 channels, defaults", 4, "", true, {100, 101, 104, 105}},
        {"bitmap 0x3F", 6, chan(0x10000, 0x3F, {}), true, {100, 101, 102, 103, 104, 105}},
        {"descriptions, cut to the channels", 2, chan(0, 0, {3, 301, 200}), true, {102, 100}},
        {"descriptions, padded", 3, chan(0, 0, {202, 99}), true, {136, 0, 0}},
        {"other layout tag", 2, chan(0x650002, 0, {}), true, {0, 0}},
    };
    for (const auto& c : cases) {
        const std::string audio(static_cast<std::size_t>(c.channels * 2), '\0');
        auto file = OpenBytes(Form("AIFF", Comm(c.channels, 1, 16) + c.chanChunk + Ssnd(audio)), nullptr, c.defaults);
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(Labels(*file), c.labels) << c.name;
    }
}

// The known bytes of 44100 come first, since a round trip alone would pass if writer and reader
// shared the same mistake.
TEST(AiffFileOpen, Extended80)
{
    std::uint8_t bytes[10];
    WriteExtended80(44100.0, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 10), kRate44100);
    for (double rate : {8000.0, 22050.0, 48000.0, 96000.0, 192000.0, 11025.5}) {
        WriteExtended80(rate, bytes);
        // Equality can be exact because a double's 53 significant bits fit in the 64-bit mantissa;
        // 11025.5 also needs a bit below the integer part.
        EXPECT_EQ(ReadExtended80(bytes), rate);
    }
}

TEST(AiffFileCreate, WritesWhatTheReaderReads)
{
    for (std::uint32_t format : {1u, 2u, 3u}) {
        AiffFile::Error error;
        const std::uint16_t bits = format == 3 ? 32 : 16;
        ChannelLayout layout = {AudioChannelDescription(100), AudioChannelDescription(101)};
        auto file = AiffFile::Create(L"mem:/w.aif", 48000, 2, bits, format, layout, &error);
        ASSERT_NE(file, nullptr) << format;
        // Three samples, 0.5, -0.5 and 0.25, in the byte order of the format; the next line
        // repeats the first one, which makes two full stereo frames.
        std::string audio = format == 1 ? BE(0x4000, 2) + BE(0xC000, 2) + BE(0x2000, 2)
                            : format == 2 ? LE(0x4000, 2) + LE(0xC000, 2) + LE(0x2000, 2)
                                          : BE(0x3F000000, 4) + BE(0xBF000000, 4) + BE(0x3E800000, 4);
        audio += audio.substr(0, audio.size() / 3);
        std::uint32_t werror = 0;
        // Nothing is written yet, so a start at byte 2 would leave a gap and is refused with code
        // 9. The write at 0 that follows must still succeed.
        EXPECT_FALSE(file->WriteSampleBytes(2, 2, reinterpret_cast<const std::uint8_t*>(audio.data()), &werror));
        EXPECT_EQ(werror, 9u);
        ASSERT_TRUE(file->WriteSampleBytes(0, static_cast<std::int32_t>(audio.size()),
                                           reinterpret_cast<const std::uint8_t*>(audio.data()), &werror));
        // Closed and released before the path is opened again, so that the reader sees the
        // finished file.
        ASSERT_TRUE(file->Close());
        file.reset();
        auto back = AiffFile::Open(L"mem:/w.aif", true, &error);
        ASSERT_NE(back, nullptr) << format << " code " << error.code;
        EXPECT_EQ(back->GetSampleCount(), 2);
        EXPECT_EQ(back->GetSampleRate(), 48000.0);
        EXPECT_EQ(Labels(*back), (std::vector<AudioChannelLabel>{100, 101}));
        EXPECT_EQ(ReadAll(*back), (std::vector<float>{0.5f, -0.5f, 0.25f, 0.5f}));
    }
    AiffFile::Error error;
    EXPECT_EQ(AiffFile::Create(L"mem:/w.aif", 48000, 2, 16, 4, {}, &error), nullptr);
    EXPECT_EQ(error.code, 8u);
}

}  // namespace
}  // namespace zelaudiofile
