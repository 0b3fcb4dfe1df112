/*
 * Writes WAVE files through WaveFile::Create into a memory file system, then checks the raw bytes,
 * what WaveFile::Open reads back, or both. A test writes samples at the byte offset where the
 * audio so far ends, closes the data chunk or the file where it needs to, and destroys the writer
 * before it looks at the result. The tests past 4 GiB take their silence from ZeroSource and
 * delete their files afterwards. One test changes the shared debug database and has to restore it.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "WaveBytes.h"
#include "zelaudiofile/WaveFile.h"
#include "zelcore/debugdatabase.h"

namespace zelaudiofile {
namespace {

using namespace testing;
using zelmediatypes::CreateMonoChannelLayout;
using zelmediatypes::CreateStereoChannelLayout;

// Takes the labels in the order given, also orders that the fmt chunk's mask cannot express.
ChannelLayout Layout(std::initializer_list<AudioChannelLabel> labels)
{
    ChannelLayout layout;
    for (auto l : labels) layout.emplace_back(l);
    return layout;
}

// The low byte comes first. Each char passes through uint8_t because a signed 0xFF would otherwise
// widen to all ones and spoil the higher bytes. The caller must make sure that at + width lies
// inside the string.
std::uint64_t ReadLE(const std::string& s, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(s[at + i])) << (8 * i);
    return v;
}

// The body of the first chunk with this id in a RIFF file's bytes.
std::string FindChunk(const std::string& file, const std::string& id)
{
    // Skips "RIFF", the size field and "WAVE".
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const auto size = static_cast<std::size_t>(ReadLE(file, at + 4, 4));
        // substr stops at the end of the file if the size says more.
        if (file.compare(at, 4, id) == 0) return file.substr(at + 8, size);
        // Chunks start at even positions: a 3-byte body moves on by 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
    }
    // A missing chunk and an empty one both give an empty string.
    return {};
}

TEST(WaveFileCreate, FmtChunkForms)
{
    // bytes and bits are what Create is given; readBack and readBits are what Open reports
    // afterwards, which is not the same in every row.
    struct Case {
        const char* name;
        std::uint32_t sampleFormat, bytes, bits;
        ChannelLayout layout;
        std::size_t fmtSize;
        std::uint16_t tag;
        std::uint32_t mask;  // extensible only
        WaveFile::SampleFormat readBack;
        int readBits;
    };
    // Stereo, in either order, and mono get a plain chunk of 16 bytes; the other layouts, the
    // empty one included, get the extensible form of 40. Format 3 lengthens these to 20 and 42
    // bytes. Its extensible form reads back as plain integer. Format 4 is passed 2 bytes and 16
    // bits here but reads back with depth 32.
    const std::vector<Case> cases = {
        {"int, stereo", 1, 2, 16, CreateStereoChannelLayout(), 16, 1, 0, WaveFile::kSampleFormatInt, 16},
        {"float, mono", 2, 4, 32, CreateMonoChannelLayout(), 16, 3, 0, WaveFile::kSampleFormatFloat, 32},
        {"int, 5.1", 1, 3, 24, Layout({100, 101, 102, 103, 104, 105}), 40, 0xFFFE, 0x3F, WaveFile::kSampleFormatInt, 24},
        {"int, out of table order", 1, 2, 16, Layout({101, 100}), 16, 1, 0, WaveFile::kSampleFormatInt, 16},
        {"float, empty layout", 2, 4, 32, Layout({}), 40, 0xFFFE, 0, WaveFile::kSampleFormatFloat, 32},
        {"16-range float, stereo", 3, 4, 32, CreateStereoChannelLayout(), 20, 1, 0, WaveFile::kSampleFormatFloat16Range,
         32},
        {"16-range float, extensible", 3, 4, 32, Layout({100, 101, 102}), 42, 0xFFFE, 7, WaveFile::kSampleFormatInt, 32},
        {"24-range float, stereo", 4, 2, 16, CreateStereoChannelLayout(), 16, 1, 0, WaveFile::kSampleFormatFloat24Range,
         32},
        {"ambisonic float", 2, 4, 32, Layout({134, 135, 136, 137}), 40, 0xFFFE, 0, WaveFile::kSampleFormatFloat, 32},
    };
    for (const auto& c : cases) {
        // An empty layout gives no channel count, so that row is written with 2 channels.
        const auto channels = static_cast<std::uint32_t>(c.layout.empty() ? 2 : c.layout.size());
        // Starts at a value other than 0 to show that Create sets it on success.
        std::uint32_t error = 99;
        auto file = WaveFile::Create(L"mem:/fmt.wav", 48000, channels, c.bytes, c.bits, c.sampleFormat, c.layout, 0,
                                     &error, false);
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(error, 0u);
        file.reset();
        const std::string bytes = Memory()->GetContents(L"mem:/fmt.wav");
        const std::string fmt = FindChunk(bytes, "fmt ");
        EXPECT_EQ(fmt.size(), c.fmtSize) << c.name;
        EXPECT_EQ(ReadLE(fmt, 0, 2), c.tag) << c.name;
        if (c.tag == 0xFFFE) {
            // The mask follows the 16 basic bytes, the 2-byte extra size and the 2-byte valid bits
            // field, hence offset 20. The 16-byte sub-format GUID follows at 24.
            EXPECT_EQ(ReadLE(fmt, 20, 4), c.mask) << c.name;
        }
        if (c.sampleFormat == 3) {
            // The length is given because the text contains a zero byte.
            EXPECT_EQ(fmt.substr(fmt.size() - 2), std::string("\x01\x00", 2)) << c.name;
        }
        if (c.layout.size() && c.layout.front().GetLabel() == 134) {
            EXPECT_EQ(fmt.substr(24, 16), AmbisonicGuid(3)) << c.name;
        }

        WaveFile::OpenStatus status;
        auto back = WaveFile::Open(L"mem:/fmt.wav", &status, false);
        ASSERT_NE(back, nullptr) << c.name << " status " << status.code;
        EXPECT_EQ(back->GetSampleFormat(), c.readBack) << c.name;
        EXPECT_EQ(back->GetBitDepth(), c.readBits) << c.name;
        EXPECT_EQ(back->GetChannelCount(), static_cast<int>(channels)) << c.name;
        // No sample was written, and the file must open all the same.
        EXPECT_EQ(back->GetSampleCount(), 0) << c.name;
    }
}

TEST(WaveFileCreate, RefusesFormatsItCannotWrite)
{
    const ChannelLayout stereo = CreateStereoChannelLayout();
    // Formats 0 and 5 lie just outside the range 1 to 4 used above. 70000 channels do not fit the
    // 16-bit field. 40000 would fit it unsigned, but with 2 bytes each a frame is 80000 bytes, too
    // large for the 16-bit block align.
    for (auto [format, channels, bytes] : std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
             {0, 2, 2}, {5, 2, 2}, {1, 0, 2}, {1, 2, 0}, {1, 70000, 2}, {1, 40000, 2}}) {
        std::uint32_t error = 0;
        EXPECT_EQ(WaveFile::Create(L"mem:/bad.wav", 48000, channels, bytes, bytes * 8, format, stereo, 0, &error, false),
                  nullptr);
        EXPECT_EQ(error, 7u);
    }
}

TEST(WaveFileWrite, SequentialWritesReadBack)
{
    std::uint32_t error = 0;
    auto file = WaveFile::Create(L"mem:/seq.wav", 44100, 2, 2, 16, 1, CreateStereoChannelLayout(), 0, &error, false);
    ASSERT_NE(file, nullptr);
    const std::string first = LE(1, 2) + LE(2, 2) + LE(3, 2) + LE(4, 2);
    const std::string second = LE(5, 2) + LE(6, 2);
    auto data = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
    EXPECT_TRUE(file->WriteSampleBytes(0, 8, data(first), &error));
    // 8 bytes are written, so offset 4 would overwrite audio. The refusal must leave the file
    // usable: the same data is accepted next at offset 8, and error goes back to 0.
    EXPECT_FALSE(file->WriteSampleBytes(4, 4, data(second), &error));  // not at the end
    EXPECT_EQ(error, 4u);
    EXPECT_TRUE(file->WriteSampleBytes(8, 4, data(second), &error));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(file->CloseDataChunk());
    file.reset();

    const std::string bytes = Memory()->GetContents(L"mem:/seq.wav");
    // The RIFF size leaves out the 8 bytes of "RIFF" and the field itself.
    EXPECT_EQ(ReadLE(bytes, 4, 4), bytes.size() - 8);
    EXPECT_EQ(FindChunk(bytes, "data"), first + second);
    WaveFile::OpenStatus status;
    auto back = WaveFile::Open(L"mem:/seq.wav", &status, false);
    ASSERT_NE(back, nullptr);
    // 12 bytes at 4 bytes per frame.
    EXPECT_EQ(back->GetSampleCount(), 3);
    EXPECT_EQ(back->GetSampleRate(), 44100u);
}

TEST(WaveFileWrite, DestroyedWithoutCloseStillReadsBack)
{
    std::uint32_t error = 0;
    auto file = WaveFile::Create(L"mem:/open.wav", 48000, 1, 2, 16, 1, CreateMonoChannelLayout(), 0, &error, false);
    ASSERT_NE(file, nullptr);
    // Audio whose first 8 bytes look like a fitting chunk header: a size of 0 left in the
    // data chunk would make the reader drop the audio.
    const std::string audio = "LIST" + LE(2, 4) + LE(9, 2) + LE(9, 2);
    ASSERT_TRUE(file->WriteSampleBytes(0, 12, reinterpret_cast<const std::uint8_t*>(audio.data()), &error));
    // There was no CloseDataChunk, so the destructor has to put the real size in the header. As a
    // header the audio says LIST with 2 bytes, which fits in the 12 bytes there, so it would be
    // taken for a chunk. With the size in place all 12 bytes count, 6 frames.
    file.reset();
    WaveFile::OpenStatus status;
    auto back = WaveFile::Open(L"mem:/open.wav", &status, false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetSampleCount(), 6);
    EXPECT_FALSE(back->IsLastDataChunkOpenEnded());
}

TEST(WaveFileWrite, WritingAfterCloseStartsANewDataChunk)
{
    std::uint32_t error = 0;
    auto file = WaveFile::Create(L"mem:/two.wav", 48000, 1, 1, 8, 1, CreateMonoChannelLayout(), 0, &error, false);
    ASSERT_NE(file, nullptr);
    const std::uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
    ASSERT_TRUE(file->WriteSampleBytes(0, 3, a, &error));
    ASSERT_TRUE(file->CloseDataChunk());
    // The offset goes on counting audio bytes from the first chunk, 3, and not from the start of
    // the new one. The first chunk has an odd size on purpose, so the reader must find the second
    // header after it and still return the five bytes without a gap.
    ASSERT_TRUE(file->WriteSampleBytes(3, 2, b, &error));
    ASSERT_TRUE(file->CloseDataChunk());
    file.reset();
    WaveFile::OpenStatus status;
    auto back = WaveFile::Open(L"mem:/two.wav", &status, false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetDataChunks().size(), 2u);
    std::uint8_t bytes[5];
    ASSERT_TRUE(back->ReadSampleBytes(0, 5, bytes));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

TEST(WaveFileWrite, CloseBeforeAnySampleOnlyUpdatesRiffSize)
{
    std::uint32_t error = 0;
    auto file = WaveFile::Create(L"mem:/empty.wav", 48000, 1, 2, 16, 1, CreateMonoChannelLayout(), 0, &error, false);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->CloseDataChunk());
    file.reset();
    const std::string bytes = Memory()->GetContents(L"mem:/empty.wav");
    EXPECT_EQ(ReadLE(bytes, 4, 4), bytes.size() - 8);
    // RIFF header, chunk header and fmt body make 36 bytes, so no data chunk is written until
    // there are samples.
    EXPECT_EQ(bytes.size(), 12u + 8 + 16);
}

TEST(WaveFileWrite, DebugSwitchSetsFmtSize)
{
    // The database is shared by the whole process. Entries left behind would change the fmt chunk
    // of files that later tests create, so both are removed at the end.
    auto& db = zel::debug::DebugDatabase::Instance();
    db.SetEntry("zelaudiofile.SpecifyWaveFormatStruct", "true");
    db.SetEntry("zelaudiofile.WaveFormatStructSize", "14");
    std::uint32_t error = 0;
    auto file = WaveFile::Create(L"mem:/dbg.wav", 48000, 2, 2, 16, 1, CreateStereoChannelLayout(), 0, &error, false);
    file.reset();
    EXPECT_EQ(FindChunk(Memory()->GetContents(L"mem:/dbg.wav"), "fmt ").size(), 14u);
    // Only the exact text "true" turns the switch on.
    db.SetEntry("zelaudiofile.SpecifyWaveFormatStruct", "True");
    file = WaveFile::Create(L"mem:/dbg.wav", 48000, 2, 2, 16, 1, CreateStereoChannelLayout(), 0, &error, false);
    file.reset();
    // The size entry still says 14 here, but without the switch it has no effect.
    EXPECT_EQ(FindChunk(Memory()->GetContents(L"mem:/dbg.wav"), "fmt ").size(), 16u);
    db.RemoveEntry("zelaudiofile.SpecifyWaveFormatStruct");
    db.RemoveEntry("zelaudiofile.WaveFormatStructSize");
}

TEST(WaveFileWrite, ReservationStaysJunkBelow4GiB)
{
    std::uint32_t error = 0;
    // The 1 after the layout asks for the reservation; the tests that pass 0 get none.
    auto file = WaveFile::Create(L"mem:/junk.wav", 48000, 1, 2, 16, 1, CreateMonoChannelLayout(), 1, &error, false);
    ASSERT_NE(file, nullptr);
    const std::uint8_t audio[4] = {1, 0, 2, 0};
    ASSERT_TRUE(file->WriteSampleBytes(0, 4, audio, &error));
    ASSERT_TRUE(file->CloseDataChunk());
    file.reset();
    const std::string bytes = Memory()->GetContents(L"mem:/junk.wav");
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The chunk has 28 bytes, the size of a ds64 body with an empty table: three 8-byte sizes and
    // a 4-byte count. That lets it become ds64 in place without moving anything after it. It spans
    // bytes 12 to 48, where fmt begins.
    EXPECT_EQ(bytes.substr(12, 8), "JUNK" + LE(28, 4));
    EXPECT_EQ(bytes.substr(20, 28), "reserved for RF64 ds64 chunk");
    EXPECT_EQ(bytes.substr(48, 4), "fmt ");
}

// Writes `total` bytes of silence in pieces, from a read-only zero mapping so that neither the
// source nor the sparse memory file costs memory.
class ZeroSource {
public:
    // Must fit the int32_t length of WriteSampleBytes: 1 GiB does, 2 GiB would not.
    static constexpr std::size_t kPiece = 1u << 30;
    ZeroSource() : data_(mmap(nullptr, kPiece, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~ZeroSource() { munmap(data_, kPiece); }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }

    // from is an offset in the audio and must be where the audio written so far ends. Stops at the
    // first refused write.
    bool Write(WaveFile& file, std::uint64_t from, std::uint64_t total) const
    {
        std::uint32_t error = 0;
        for (std::uint64_t at = from; at < from + total;) {
            // 4 GiB + 4 bytes goes out as four pieces of 1 GiB and one of 4 bytes, each from the
            // start of the same mapping.
            const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(kPiece, from + total - at));
            if (!file.WriteSampleBytes(at, n, data(), &error)) return false;
            at += static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    void* data_;
};

TEST(WaveFileWrite, Rf64PromotionPast4GiB)
{
    // Ended by CloseDataChunk and destruction, ds64 holds sample count 0; ended by Close, it
    // holds the frames written.
    for (const bool explicitClose : {false, true}) {
        const zel::WString path = L"mem:/big-rf64.wav";
        // Just too large for a 32-bit size and a whole number of 4-byte frames.
        const std::uint64_t dataSize = (4ull << 30) + 4;
        const std::uint64_t allocatedBefore = Memory()->GetAllocatedBytes();
        std::uint32_t error = 0;
        auto file = WaveFile::Create(path, 48000, 2, 2, 16, 1, CreateStereoChannelLayout(), 1, &error, false);
        ASSERT_NE(file, nullptr);
        ZeroSource zeros;
        ASSERT_TRUE(zeros.Write(*file, 0, dataSize));
        ASSERT_TRUE(explicitClose ? file->Close() : file->CloseDataChunk());
        file.reset();
        // Guards the test itself: had the memory file stored the zeros, this would have grown by
        // over 4 GiB instead of staying below 1 MiB.
        EXPECT_LT(Memory()->GetAllocatedBytes() - allocatedBefore, 1u << 20);

        const std::string head = Memory()->ReadRange(path, 0, 128);
        EXPECT_EQ(head.substr(0, 4), "RF64");
        // In an RF64 file this field and the size of the data chunk hold 0xFFFFFFFF, and the real
        // 64-bit values are in ds64, checked below.
        EXPECT_EQ(ReadLE(head, 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(head.substr(12, 8), "ds64" + LE(28, 4));
        EXPECT_EQ(ReadLE(head, 20, 8), Memory()->Size(path) - 8);  // RIFF size
        EXPECT_EQ(ReadLE(head, 28, 8), dataSize);
        EXPECT_EQ(ReadLE(head, 36, 8), explicitClose ? dataSize / 4 : 0u);  // sample count
        EXPECT_EQ(ReadLE(head, 44, 4), 0u);                                  // table length
        // ds64 ends at 12 + 8 + 28 = 48; the fmt header and its 16-byte body follow, which puts
        // the data header at 72.
        const std::size_t dataHeader = 48 + 8 + 16;
        EXPECT_EQ(head.substr(dataHeader, 8), "data" + LE(0xFFFFFFFF, 4));

        WaveFile::OpenStatus status;
        auto back = WaveFile::Open(path, &status, false);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetSampleCount(), static_cast<std::int64_t>(dataSize / 4));
        // The next pass writes to the same path and must start without this file.
        Memory()->Delete(path);
    }
}

TEST(WaveFileWrite, MetadataChunkBetweenDataChunks)
{
    std::uint32_t error = 0;
    auto file = WaveFile::Create(L"mem:/meta.wav", 48000, 1, 2, 16, 1, CreateMonoChannelLayout(), 0, &error, false);
    ASSERT_NE(file, nullptr);
    const std::uint8_t audio[4] = {1, 0, 2, 0};
    ASSERT_TRUE(file->WriteSampleBytes(0, 4, audio, &error));
    EXPECT_FALSE(file->BeginMetadataChunk(MakeChunkID("LIST")));  // a data chunk is open
    ASSERT_TRUE(file->CloseDataChunk());
    ASSERT_TRUE(file->BeginMetadataChunk(MakeChunkID("LIST")));
    // While the metadata chunk is open, samples are refused with the same code as a write at a
    // wrong offset. The two kinds of chunk cannot be nested, so each must be ended before the
    // other begins.
    EXPECT_FALSE(file->WriteSampleBytes(4, 4, audio, &error));
    EXPECT_EQ(error, 4u);
    ASSERT_TRUE(file->WriteMetadataBytes(reinterpret_cast<const std::uint8_t*>("abc"), 3));
    ASSERT_TRUE(file->EndMetadataChunk());
    // Offset 4 continues the audio; the LIST chunk in between does not count.
    ASSERT_TRUE(file->WriteSampleBytes(4, 4, audio, &error));
    ASSERT_TRUE(file->Close());
    // After Close the file takes no more samples, unlike after CloseDataChunk.
    EXPECT_FALSE(file->WriteSampleBytes(8, 4, audio, &error));
    file.reset();

    WaveFile::OpenStatus status;
    auto back = WaveFile::Open(L"mem:/meta.wav", &status, false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetSampleCount(), 4);
    ASSERT_EQ(back->GetMetadataChunkCount(), 1u);
    // 8 bytes of header and 3 of body. The size excludes the pad byte.
    std::uint8_t bytes[11];
    ASSERT_TRUE(back->ReadMetadataChunk(0, 0, 11, bytes));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 11), "LIST" + LE(3, 4) + "abc");
    back->CloseReadStream();
    std::uint8_t samples[8];
    ASSERT_TRUE(back->ReadSampleBytes(0, 8, samples));  // reopens the stream
    // The second write put 1 0 2 0 at bytes 4 to 7, so this value comes from the chunk behind
    // LIST.
    EXPECT_EQ(samples[6], 2);
}

TEST(WaveFileWrite, PlainRiffSplitsDataChunkAt4GiB)
{
    const zel::WString path = L"mem:/big-riff.wav";
    std::uint32_t error = 0;
    auto file = WaveFile::Create(path, 48000, 1, 2, 16, 1, CreateMonoChannelLayout(), 0, &error, false);
    ASSERT_NE(file, nullptr);
    ZeroSource zeros;
    // 0xFFFFFFFE, which still fits the 32-bit size field and is a whole number of 2-byte frames.
    const std::uint64_t firstSize = (4ull << 30) - 2;
    ASSERT_TRUE(zeros.Write(*file, 0, firstSize));
    // This write would take the chunk to 4 GiB: it goes whole into a second chunk.
    const std::uint8_t tail[4] = {1, 0, 2, 0};
    ASSERT_TRUE(file->WriteSampleBytes(firstSize, 4, tail, &error));
    ASSERT_TRUE(file->CloseDataChunk());
    file.reset();

    WaveFile::OpenStatus status;
    auto back = WaveFile::Open(path, &status, false);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetDataChunks().size(), 2u);
    EXPECT_EQ(back->GetDataChunks()[0].size, firstSize);
    EXPECT_EQ(back->GetDataChunks()[1].size, 4u);
    // 4 GiB + 2 bytes in 2-byte frames, 2147483649, which no longer fits a signed 32-bit count.
    EXPECT_EQ(back->GetSampleCount(), static_cast<std::int64_t>((firstSize + 4) / 2));
    std::uint8_t bytes[6];
    // Starts one sample before the split: a silent sample from the first chunk, then the four
    // bytes of the second.
    ASSERT_TRUE(back->ReadSampleBytes(static_cast<std::int64_t>(firstSize) - 2, 6, bytes));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 6), (std::vector<std::uint8_t>{0, 0, 1, 0, 2, 0}));
    EXPECT_EQ(Memory()->ReadRange(path, 4, 4), LE(0xFFFFFFFF, 4));  // RIFF size past 4 GiB
    Memory()->Delete(path);
}

}  // namespace
}  // namespace zelaudiofile
