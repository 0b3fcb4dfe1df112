/*
 * These tests build preset chunks byte by byte and check how the framework saves and loads them,
 * both for a whole program effect and for the per-effect rows that GetPresetChunkRow returns. Two
 * layouts occur: the current one, which starts with a signature, and a legacy one, which starts
 * with a 64-bit length. The small Put helpers append to a byte vector, Current and Legacy assemble
 * whole chunks from them, and Chunk wraps the result as PresetData for the loader. A load ends in
 * success, a false return or std::domain_error, and the tests keep the last two apart.
 */
#include "zelaudiofilters/framework/PresetChunk.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestProgramEffect.h"
#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TestProgramEffect;

// Lowest byte first whatever the machine's own byte order, so 0x448011 is appended as 11 80 44 00.
void PutU32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The low word goes first, which makes the eight bytes little-endian as a whole.
void PutU64(Bytes& b, std::uint64_t v)
{
    PutU32(b, static_cast<std::uint32_t>(v));
    PutU32(b, static_cast<std::uint32_t>(v >> 32));
}
void PutF32(Bytes& b, float v)
{
    std::uint32_t bits;
    // Copying the bits keeps the exact float pattern and avoids reading a float through an integer
    // pointer, which the language does not allow.
    std::memcpy(&bits, &v, 4);
    PutU32(b, bits);
}
Bytes Signature(std::uint8_t code)
{
    // Eight bytes, so the count word that follows starts at offset 8. The tests below read and
    // patch saved[8] for that reason.
    return {code, 0x20, 'l', 'e', 'm', 'r', 'o', 'G'};
}
// A current chunk: signature, count, optional version, then the given floats and u32 words.
Bytes Current(std::uint8_t code, std::uint32_t count, int version, const std::vector<float>& floats,
              const std::vector<std::uint32_t>& words = {})
{
    Bytes b = Signature(code);
    PutU32(b, count);
    // A negative version leaves the word out, and the floats then start at offset 12 instead of
    // 16.
    if (version >= 0) PutU32(b, static_cast<std::uint32_t>(version));
    for (float f : floats) PutF32(b, f);
    for (auto w : words) PutU32(b, w);
    return b;
}
// A legacy chunk: L, 8 unread bytes, the payload, then `tail` more bytes.
Bytes Legacy(const Bytes& payload, std::size_t tail = 1, std::uint64_t length = ~0ull)
{
    Bytes b;
    // All ones means "use the real payload size", so a test can claim any length except that one.
    // This is why the huge length used below is ~0ull - 4.
    PutU64(b, length == ~0ull ? payload.size() : length);
    PutU64(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    // The whole chunk is 16 + payload + tail bytes. With the default tail of 1 it is one byte
    // longer than L + 16, the length that most of the refusal rows must not fail on.
    b.insert(b.end(), tail, 0xEE);
    return b;
}
// Legacy payload of the magic form: magic, 4 unread, M, values.
Bytes MagicPayload(std::uint32_t magic, std::uint32_t m, const Bytes& values)
{
    Bytes p;
    PutU32(p, magic);
    PutU32(p, 0);
    // M counts the bytes of the values alone. The payload is therefore M + 12 bytes long when M is
    // honest: 28 for six floats and a mode, 40 with the three header words.
    PutU32(p, m);
    p.insert(p.end(), values.begin(), values.end());
    return p;
}
// Six floats and the mode word make 28 bytes, the M that the loadable chunks below declare.
Bytes AnalogValues(const std::vector<float>& floats, std::uint32_t mode)
{
    Bytes b;
    for (float f : floats) PutF32(b, f);
    PutU32(b, mode);
    return b;
}
PresetData Chunk(const Bytes& bytes)
{
    PresetData d;
    d.SetPresetType(PresetData::kChunk);
    // For an empty vector the size is 0 and the pointer may be null.
    d.SetChunkData(bytes.data(), bytes.size());
    return d;
}

class PresetChunkTest : public ::testing::Test {
protected:
    // The thread that runs the test becomes the main thread, so it must be registered before a
    // test touches the effect.
    void SetUp() override { zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id()); }
    // Suspended (a fresh filter), so programs reach the processing values at once.
    std::shared_ptr<TestProgramEffect> effect = std::make_shared<TestProgramEffect>();
};

// The expected words are what a conversion to a 64-bit signed integer gives when it cuts toward
// zero, clamps at the ends and keeps the low 32 bits. So 5e9 becomes 5000000000 - 4294967296 =
// 705032704, -1 becomes all ones, and infinity clamps to a value whose low word is all ones. The
// bool has its own rule, a threshold at 0.5: 0.5 gives word 0 but bool 1, and 2^32 gives word 0
// but bool 1, so it cannot be derived from the word.
TEST(PresetChunkEncoding, IntegerAndBoolFields)
{
    struct Case {
        float value;
        std::uint32_t u32;
        std::uint8_t u8;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1.9f, 1, 1},         {0.5f, 0, 1},          {0.49f, 0, 0},          {-0.9f, 0, 0},
        {-1.0f, 0xFFFFFFFF, 0}, {nan, 0, 0},         {inf, 0xFFFFFFFF, 1},   {-inf, 0, 0},
        {4294967296.0f, 0, 1}, {5e9f, 705032704, 1}, {3e38f, 0xFFFFFFFF, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeChunkU32(c.value), c.u32) << c.value;
        EXPECT_EQ(EncodeChunkBool(c.value), c.u8) << c.value;
    }
    // Cut toward zero; rounding down would give -3.
    EXPECT_EQ(EncodeChunkI32(-2.7f), -2);
}

// The 44 bytes are 8 of signature, 4 of count, 4 of version, six floats and one mode word: 8 + 4 +
// 4 + 24 + 4. The count of 7 covers the floats and the mode together.
TEST_F(PresetChunkTest, ProgramZeroSavesAsTheFortyFourBytes)
{
    effect->SetFactoryPreset(0);
    PresetData data;
    ASSERT_TRUE(effect->SaveChunkData(data));
    Bytes expected = Current(0x08, 7, 1, {70, 30, 200, 20, 25, 100}, {0});
    EXPECT_EQ(Bytes(data.GetChunkData().begin(), data.GetChunkData().end()), expected);
    EXPECT_EQ(data.GetPresetType(), PresetData::kChunk);
    // The preset's own version is separate from the version word inside the chunk, which is 1
    // here.
    EXPECT_EQ(data.GetVersion(), 2.0f);
}

TEST_F(PresetChunkTest, SavingTruncatesAModeHeldAsAFraction)
{
    // Aims at a held value of 1.9, which must be saved as 1 and not rounded to 2.
    effect->SetParameter(6, 1.9f / 1000.0f);
    PresetData data;
    effect->SaveChunkData(data);
    const auto& c = data.GetChunkData();
    // Must stop the test on failure, because the next check indexes byte 40, the low byte of the
    // mode word after 16 header bytes and 24 bytes of floats.
    ASSERT_EQ(c.size(), 44u);
    EXPECT_EQ(c[40], 1);
}

// Each case carries its own delay, 333 to 336, as the third float, so a value read at a wrong
// offset or left from another case shows up.
TEST_F(PresetChunkTest, CurrentAndLegacyFormsLoad)
{
    struct Case {
        const char* name;
        Bytes chunk;
        float delay;
        std::uint32_t mode;
    };
    const Case cases[] = {
        {"version 1", Current(0x08, 7, 1, {1, 2, 333, 4, 5, 6}, {2}), 333, 2},
        {"version 0", Current(0x08, 7, 0, {1, 2, 334, 4, 5, 6}, {1}), 334, 1},
        {"legacy without magic",
         Legacy([] {
             // Without the magic the values start at offset 16. The filler cannot be taken for the
             // magic, since its first word is 0xABABABAB.
             Bytes p(16, 0xAB);
             auto v = AnalogValues({1, 2, 335, 4, 5, 6}, 2);
             p.insert(p.end(), v.begin(), v.end());
             return p;
         }()),
         335, 2},
        {"legacy with magic", Legacy(MagicPayload(0x448011, 28, AnalogValues({1, 2, 336, 4, 5, 6}, 1))), 336, 1},
    };
    for (const auto& c : cases) {
        // A fresh effect for each case keeps a load that did nothing from passing on earlier
        // values.
        auto e = std::make_shared<TestProgramEffect>();
        EXPECT_TRUE(e->LoadChunkData(Chunk(c.chunk))) << c.name;
        EXPECT_EQ(e->dsp[2], c.delay) << c.name;
        EXPECT_EQ(e->dsp[6], static_cast<float>(c.mode)) << c.name;
    }
}

TEST_F(PresetChunkTest, RefusalsLeaveTheEffectAsItWas)
{
    const Bytes values = AnalogValues({1, 2, 3, 4, 5, 6}, 1);
    Bytes exactL16 = Legacy(MagicPayload(0x448011, 28, values), 0);
    // The length is 2^64 - 5, so adding 16 in 64 bits wraps to 11, less than the 57 bytes present.
    // A check written as L + 16 < size would let it through.
    Bytes hugeLength = Legacy(MagicPayload(0x448011, 28, values), 1, ~0ull - 4);
    // The legacy rows each break one bound. M = 17 needs 29 payload bytes where 16 exist, and M =
    // 0xFFFFFFF8 plus 12 wraps to 4 in 32 bits. Twenty-four value bytes hold the six floats but
    // not the mode, and 14 bytes without the magic end before offset 16.
    const struct {
        const char* name;
        Bytes chunk;
    } cases[] = {
        {"empty", {}},
        {"signature only", Signature(0x08)},
        {"count 6", Current(0x08, 6, 1, {1, 2, 3, 4, 5, 6}, {0})},
        {"version 2", Current(0x08, 7, 2, {1, 2, 3, 4, 5, 6}, {0})},
        {"another effect's code byte", Current(0x09, 7, 1, {1, 2, 3, 4, 5, 6}, {0})},
        {"legacy of 16 bytes", Bytes(16, 0)},
        {"legacy exactly L + 16", exactL16},
        {"legacy L near 2^64", hugeLength},
        {"legacy M + 12 beyond L", Legacy(MagicPayload(0x448011, 17, Bytes(4, 0)))},
        {"legacy M near 2^32", Legacy(MagicPayload(0x448011, 0xFFFFFFF8u, values))},
        {"legacy payload shorter than 12", Legacy(Bytes(8, 0))},
        {"legacy short values", Legacy(MagicPayload(0x448011, 24, Bytes(24, 0)))},
        {"legacy payload shorter than its offset", Legacy(Bytes(14, 0))},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(effect->LoadChunkData(Chunk(c.chunk))) << c.name;
        // One effect serves all the rows, so the count must still be zero after the last of them.
        EXPECT_EQ(effect->dspCalls, 0) << c.name;
        EXPECT_EQ(effect->UI(2), 3.0f) << c.name;
    }
}

// A chunk whose header matches but whose data runs out raises, unlike the plain refusals above,
// and the host turns that exception into a failed load. Here count and version are right, yet only
// three of the six floats follow, and none of them may reach the processing values.
TEST_F(PresetChunkTest, TruncatedCurrentChunkRaisesAndTheHostFailsTheLoad)
{
    Bytes chunk = Current(0x08, 7, 1, {1, 2, 3});
    EXPECT_THROW(effect->LoadChunkData(Chunk(chunk)), std::domain_error);
    EXPECT_EQ(effect->dspCalls, 0);
    EXPECT_FALSE(zelaudiofilterhost::AudioFilterHost::LoadSettings(*effect, Chunk(chunk)));
    // Ending inside the header raises too.
    EXPECT_THROW(effect->LoadChunkData(Chunk(Bytes{0x08, 0x20, 'l', 'e', 'm', 'r', 'o', 'G', 7})), std::domain_error);
}

// An effect of a per-value row, with counters for its readers.
struct ParameterRowEffect {
    // A parameter count of 0 falls back to the row's own value count. The values start at -1,
    // which the tests never save, so an entry that was not loaded stays recognizable.
    explicit ParameterRowEffect(PresetChunkUser u, std::size_t parameters = 0)
        : user(u), row(GetPresetChunkRow(u)), parameterCount(parameters ? parameters : row.ValueCountFor(0)),
          values(row.ValueCountFor(parameterCount), -1.0f)
    {
    }
    // Values of the current layout arrive one by one through the setter. The two legacy callbacks
    // decode nothing: they count the call, one also keeps the offset, and returning true makes the
    // load succeed.
    bool Load(const Bytes& bytes)
    {
        return LoadParameterRowChunk(
            Chunk(bytes), row, row.CountWordFor(parameterCount), row.ValueCountFor(parameterCount), row.magic,
            [this](int i, float v) { values[static_cast<std::size_t>(i)] = v; },
            [this](const zel::Vector<std::uint8_t>&, std::size_t offset) {
                ++legacyCalls;
                legacyOffset = offset;
                return true;
            },
            [this](const zel::Vector<std::uint8_t>&) {
                ++magicFormCalls;
                return true;
            });
    }
    Bytes Save(float base)
    {
        PresetData d;
        // Value i is base + i, so a value stored under the wrong index is noticed.
        SaveParameterRowChunk(d, row, row.CountWordFor(parameterCount), row.ValueCountFor(parameterCount), 2.0f,
                              [base](int i) { return base + static_cast<float>(i); });
        return {d.GetChunkData().begin(), d.GetChunkData().end()};
    }

    PresetChunkUser user;
    // Members are initialized in declaration order, and both parameterCount and values are
    // computed from row, so row must stay above them.
    const PresetChunkRow& row;
    std::size_t parameterCount;
    std::vector<float> values;
    int legacyCalls = 0, magicFormCalls = 0;
    std::size_t legacyOffset = 0;
};

// The count word is not the number of values for this effect: 5 is written, then ten floats,
// giving 12 + 40 bytes because this row has no version word. A count of 10, though it matches the
// floats, is refused.
TEST(PresetChunkRows, LoudnessMeterWritesCountFiveThenTenValues)
{
    ParameterRowEffect meter(PresetChunkUser::kLoudnessMeter);
    const Bytes saved = meter.Save(0.5f);
    ASSERT_EQ(saved.size(), 12u + 40u);
    EXPECT_EQ(saved[8], 5);
    EXPECT_TRUE(meter.Load(saved));
    EXPECT_EQ(meter.values[9], 9.5f);

    Bytes count10 = saved;
    count10[8] = 10;
    EXPECT_FALSE(meter.Load(count10));
    // No legacy path at all.
    EXPECT_FALSE(meter.Load(Legacy(Bytes(40, 0))));
    EXPECT_EQ(meter.legacyCalls, 0);
}

// With the same code byte in the signature, the count word is what makes each effect refuse the
// other's chunk.
TEST(PresetChunkRows, DeHummerAndLoudnessMeterShareACodeButNotACount)
{
    ParameterRowEffect hummer(PresetChunkUser::kDeHummer), meter(PresetChunkUser::kLoudnessMeter);
    EXPECT_FALSE(meter.Load(hummer.Save(1.0f)));
    EXPECT_FALSE(hummer.Load(meter.Save(1.0f)));
    EXPECT_TRUE(hummer.Load(hummer.Save(1.0f)));
    EXPECT_EQ(hummer.values[5], 6.0f);
}

TEST(PresetChunkRows, MultiBandCompressorCountIsItsParameterCount)
{
    ParameterRowEffect mbc(PresetChunkUser::kMultiBandCompressor, 104);
    const Bytes saved = mbc.Save(0.0f);
    ASSERT_EQ(saved.size(), 12u + 104u * 4u);
    EXPECT_EQ(saved[8], 104);
    EXPECT_TRUE(mbc.Load(saved));
    // One parameter fewer changes the expected count to 103, so the chunk saved with 104 no longer
    // fits.
    ParameterRowEffect smaller(PresetChunkUser::kMultiBandCompressor, 103);
    EXPECT_FALSE(smaller.Load(saved));
}

TEST(PresetChunkRows, TruncatedParameterRowAppliesNothing)
{
    ParameterRowEffect deesser(PresetChunkUser::kDeEsser);
    Bytes saved = deesser.Save(3.0f);
    // Cuts the last float in half. The earlier floats are still readable, so the -1 values prove
    // that the loader reads everything before it sets anything.
    saved.resize(saved.size() - 2);
    EXPECT_THROW(deesser.Load(saved), std::domain_error);
    for (float v : deesser.values) EXPECT_EQ(v, -1.0f);
}

TEST(PresetChunkRows, LegacyLengthQuirksAndMagicForms)
{
    const Bytes values(24, 0);
    // SingleBandCompressor alone accepts exactly L + 16 bytes.
    ParameterRowEffect sbc(PresetChunkUser::kSingleBandCompressor), deesser(PresetChunkUser::kDeEsser);
    const Bytes exact = Legacy(MagicPayload(0x44801B, 24, values), 0);
    EXPECT_TRUE(sbc.Load(exact));
    EXPECT_EQ(sbc.legacyOffset, 12u);
    EXPECT_FALSE(deesser.Load(Legacy(MagicPayload(0x448011, 24, values), 0)));
    // The payload is 12 + 24 = 36 bytes, so a claimed length of 37 needs 53 bytes where 52 exist;
    // the looser rule still refuses that.
    EXPECT_FALSE(sbc.Load(Legacy(MagicPayload(0x44801B, 24, values), 0, 37)));

    // DeHummer's magic form goes to its own reader, its other form to the legacy reader.
    ParameterRowEffect hummer(PresetChunkUser::kDeHummer);
    EXPECT_TRUE(hummer.Load(Legacy(MagicPayload(0x36A8F4, 24, values))));
    EXPECT_EQ(hummer.magicFormCalls, 1);
    EXPECT_EQ(hummer.legacyCalls, 0);
    // The first word is 0, not the magic, so the values are taken to start at offset 16.
    EXPECT_TRUE(hummer.Load(Legacy(Bytes(40, 0))));
    EXPECT_EQ(hummer.legacyCalls, 1);
    EXPECT_EQ(hummer.legacyOffset, 16u);

    // VocalEnhancer compares 0x448089 in place.
    const auto& ve = GetPresetChunkRow(PresetChunkUser::kVocalEnhancer);
    LegacyPresetChunk legacy;
    Bytes v4(4, 1);
    const Bytes chunk = Legacy(MagicPayload(0x448089, 4, v4));
    ASSERT_TRUE(ExtractLegacyPresetChunk(zel::Vector<std::uint8_t>(chunk.begin(), chunk.end()), ve, ve.magic, legacy));
    EXPECT_TRUE(legacy.magicForm);
    EXPECT_EQ(legacy.valueOffset, 12u);
    // The payload is 16 bytes, so from offset 12 exactly four fit and a fifth does not.
    EXPECT_TRUE(LegacyPayloadHolds(legacy.payload, legacy.valueOffset, 4));
    EXPECT_FALSE(LegacyPayloadHolds(legacy.payload, legacy.valueOffset, 5));
    // Offset plus size would wrap to 0 here, so the check must not rely on that sum.
    EXPECT_FALSE(LegacyPayloadHolds(legacy.payload, ~std::size_t{0}, 1));
}

}  // namespace
}  // namespace zelaudiofilters
