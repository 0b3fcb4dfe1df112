/*
 * Tests one compressor effect under its two registrations, plain and tube-modeled, from the
 * messages that carry its values to the chunks it saves and loads. Make attaches an instance to
 * the fixture's host and prepares it. Preset values then wait in the host's queue until Pump runs
 * them, so tests check both the queue length and the engine before and after. The chunk test
 * suspends the effect first, which lets it read loaded values from the engine without a Pump.
 * Chunks are spelled out byte by byte, so that the layout is checked against literals and not
 * against the saver itself.
 */
#include "zelaudiofilters/dynamics/SingleBandCompressor.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "DynamicsTestSupport.h"
#include "support/ChunkBytes.h"
#include "zelaudiofilters/framework/EffectIDs.h"

namespace zelaudiofilters::testing {
namespace {

using zelaudiofilterhost::AudioFilterHost;
using testing::Bytes;
using testing::ChunkOf;
using testing::PutF32;
using testing::PutU32;

Bytes Saved(const AudioFilter& filter)
{
    PresetData d;
    filter.SaveChunkData(d);
    return {d.GetChunkData().begin(), d.GetChunkData().end()};
}
// A legacy chunk: u64 payload length, 8 unread bytes, the payload, then extra trailing bytes.
Bytes Legacy(const Bytes& payload, std::size_t trailing = 1)
{
    Bytes b;
    PutU32(b, static_cast<std::uint32_t>(payload.size()));
    // The u64 length goes out as two words, low word first, so this is its zero upper half. The
    // two words after it are the 8 unread bytes.
    PutU32(b, 0);
    PutU32(b, 0);
    PutU32(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    b.insert(b.end(), trailing, 0);
    return b;
}
// The 21 value bytes: gain, threshold, ratio, attack, release, auto make-up.
Bytes LegacyValues()
{
    Bytes v;
    // Five floats of 4 bytes and one switch byte give 5 * 4 + 1 = 21.
    for (float f : {3.0f, -12.0f, 4.0f, 20.0f, 300.0f}) PutF32(v, f);
    v.push_back(1);
    return v;
}

// The using declarations make Engine and GetPresetMagic public here, so tests can compare engine
// values with what the parameter interface reports.
class Compressor : public SingleBandCompressor {
public:
    using SingleBandCompressor::SingleBandCompressor;
    using SingleBandCompressor::Engine;
    using SingleBandCompressor::GetPresetMagic;
};

class SingleBandCompressorTest : public ::testing::Test {
protected:
    void SetUp() override { zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id()); }

    std::shared_ptr<Compressor> Make(bool tube, int channels = 2)
    {
        auto c = std::make_shared<Compressor>(tube);
        host.Attach(c);
        AudioFilterHost::Prepare(*c, 44100.0f, 512,
                                 channels == 2 ? zelmediatypes::CreateStereoChannelLayout()
                                               : channels == 6 ? zelmediatypes::Create51ChannelLayout()
                                                               : zelmediatypes::CreateMultichannelLayout(static_cast<std::size_t>(channels)));
        return c;
    }
    void Pump()
    {
        // Process-thread messages run first, so anything they post for the main thread is
        // delivered in the same Pump.
        host.RunProcessThreadMessages();
        host.RunMainThreadMessages();
    }

    // The queue is shared by all compressors a test makes, so a pending count covers them
    // together.
    AudioFilterHost host;
};

TEST_F(SingleBandCompressorTest, PlainAndTubeModeledAgreeInAllButIdentity)
{
    auto plain = Make(false), tube = Make(true);
    EXPECT_EQ(plain->GetID(), kHalvexSingleBandCompressorID);
    EXPECT_EQ(tube->GetID(), kHalvexTubeModeledCompressorID);
    EXPECT_EQ(plain->GetPresetMagic(), 0x44801Bu);
    EXPECT_EQ(tube->GetPresetMagic(), 0x5920CBu);
    for (auto* c : {plain.get(), tube.get()}) {
        c->SetFactoryPreset(7);
        Pump();
    }
    EXPECT_EQ(plain->GetInitialDelay(), tube->GetInitialDelay());
    const Planes in{Noise(8000, 0.7f, 1), Noise(8000, 0.7f, 2)};
    EXPECT_EQ(RunBlocks(*plain, in, 2, 512), RunBlocks(*tube, in, 2, 512));
    const Bytes chunk = Saved(*plain);
    // Equal bytes mean that a saved chunk carries no trace of which registration wrote it.
    EXPECT_EQ(chunk, Saved(*tube));
    Bytes expected{0x01, 0x20, 'l', 'e', 'm', 'r', 'o', 'G'};
    // An 8-byte header, the count 6 and six floats make 8 + 4 + 24 = 36 bytes. Auto make-up is a
    // float here, while the legacy form keeps it in one byte.
    PutU32(expected, 6);
    for (float v : {15.0f, -33.0f, 30.0f, 0.5f, 450.0f, 0.0f}) PutF32(expected, v);
    EXPECT_EQ(chunk, expected);
}

TEST_F(SingleBandCompressorTest, FactoryPresetsPostOneMessagePerValue)
{
    auto c = Make(false);
    c->SetFactoryPreset(2);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 6u);
    EXPECT_EQ(c->Engine().GetRatio(), 1.0f);  // not yet
    Pump();
    EXPECT_EQ(c->Engine().GetRatio(), 20.0f);
    EXPECT_EQ(c->Engine().GetOutputGain(), 10.0f);
    EXPECT_FLOAT_EQ(c->Engine().GetAttack(), 3.3f);
    // The 17 presets have indices 0 to 16, so 17 and -1 are the nearest indices outside the range.
    // Both must leave the queue empty.
    c->SetFactoryPreset(17);
    c->SetFactoryPreset(-1);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
    EXPECT_TRUE(c->GetFactoryPresetName(17).empty());
    EXPECT_EQ(c->GetFactoryPresetName(5), WString(L"Light Mastering"));
    EXPECT_EQ(c->GetNumFactoryPresets(), 17);

    // The switch is on only above one half: 0.5 reads back as 0 and 0.51 as 1. Both read back
    // without a Pump. Index 6 is one past the last parameter and reads 0.
    c->SetDSPParameter(5, 0.5f);
    EXPECT_EQ(c->GetDSPParameter(5), 0.0f);
    c->SetDSPParameter(5, 0.51f);
    EXPECT_EQ(c->GetDSPParameter(5), 1.0f);
    EXPECT_EQ(c->GetDSPParameter(6), 0.0f);
}

TEST_F(SingleBandCompressorTest, ChannelLayoutsReachTheEngine)
{
    EXPECT_EQ(Make(false, 6)->Engine().GetNumChannels(), 6u);
    EXPECT_EQ(Make(false, 3)->Engine().GetNumChannels(), 3u);
    EXPECT_EQ(Make(false, 1)->Engine().GetNumChannels(), 1u);
}

TEST_F(SingleBandCompressorTest, ChunksAndTheirLegacyForms)
{
    auto c = Make(false);
    c->Suspend();  // values go straight to the engine
    // Current chunks with the wrong count are refused untouched.
    for (std::uint32_t count : {5u, 7u}) {
        Bytes b{0x01, 0x20, 'l', 'e', 'm', 'r', 'o', 'G'};
        // The data always matches the stated count, so the refusal comes from the count and not
        // from missing bytes. The 9.0 would show in the gain if even the first value were applied.
        PutU32(b, count);
        for (std::uint32_t i = 0; i < count; ++i) PutF32(b, 9.0f);
        EXPECT_FALSE(c->LoadChunkData(ChunkOf(b)));
        EXPECT_EQ(c->Engine().GetOutputGain(), 0.0f);
    }
    // Legacy, no magic: the values at payload offset 16; exactly L + 16 bytes is accepted.
    Bytes payload(16, 0);
    const Bytes values = LegacyValues();
    payload.insert(payload.end(), values.begin(), values.end());
    EXPECT_TRUE(c->LoadChunkData(ChunkOf(Legacy(payload, 0))));
    EXPECT_EQ(c->Engine().GetOutputGain(), 3.0f);
    EXPECT_EQ(c->Engine().GetRelease(), 300.0f);
    EXPECT_TRUE(c->Engine().GetAutoMakeupGain());
    // The payload is 16 + 21 = 37 bytes, so the whole chunk is 37 + 16 = 53. At 52 bytes the
    // stated length no longer fits and the load must fail.
    Bytes shorter = Legacy(payload, 0);
    shorter.pop_back();
    EXPECT_FALSE(c->LoadChunkData(ChunkOf(shorter)));

    // The magic form: own magic puts the values at 12; the other registration's magic is just
    // a payload read at 16.
    for (std::uint32_t magic : {0x44801Bu, 0x5920CBu}) {
        Bytes p;
        PutU32(p, magic);
        PutU32(p, 0);
        PutU32(p, 21);
        // The fourth word moves the values from offset 3 * 4 = 12 to 4 * 4 = 16, where a payload
        // without a recognised magic is read.
        if (magic == 0x5920CBu) PutU32(p, 0);
        Bytes v = LegacyValues();
        v[0] = 0;  // gain 3.0f -> a different value, so the offset shows
        p.insert(p.end(), v.begin(), v.end());
        c->SetDSPParameter(0, 0.0f);
        EXPECT_TRUE(c->LoadChunkData(ChunkOf(Legacy(p)))) << std::hex << magic;
        EXPECT_EQ(c->Engine().GetRatio(), 4.0f) << std::hex << magic;
    }
    // A length word beyond the payload is refused with nothing applied.
    Bytes p;
    PutU32(p, 0x44801B);
    PutU32(p, 0);
    // Claims 22 bytes where 21 follow, one too many.
    PutU32(p, 22);
    const Bytes v = LegacyValues();
    p.insert(p.end(), v.begin(), v.end());
    // The loads above left the ratio at 4.0, the same as in this chunk. Moving it to 2.0 first
    // makes a wrongly applied load visible.
    c->SetDSPParameter(2, 2.0f);
    EXPECT_FALSE(c->LoadChunkData(ChunkOf(Legacy(p))));
    EXPECT_EQ(c->Engine().GetRatio(), 2.0f);
    // Too short for the 21 value bytes.
    EXPECT_FALSE(c->LoadChunkData(ChunkOf(Legacy(Bytes(30, 0)))));
}

}  // namespace
}  // namespace zelaudiofilters::testing
