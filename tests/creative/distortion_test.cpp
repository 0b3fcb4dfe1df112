/*
 * Drives a distortion effect through a recording host and compares three views of its state: the
 * values held for the UI, the values and tables of the shaper that processes audio, and the bytes
 * of a saved chunk. While the effect runs, an edit on the main thread changes the UI view at once
 * and reaches the shaper when queued messages are run; while it is suspended the shaper follows
 * immediately. Expected tables come from a separate shaper fed the same curves. The later tests
 * run audio and check peaks, meters, unequal buses and calls from two threads.
 */
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/creative/Distortion.h"

namespace zelaudiofilters::distortion {
namespace {

using zelaudiofilterhost::RecordingHost;
using Program = Distortion::Program;

class DistortionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's own thread becomes the main thread, so an edit from the test body takes the
        // main-thread route and one from a std::thread does not.
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
    }
    // Drains the process-thread queue first, so anything that step posts to the main thread is
    // delivered by the same call. Until this runs, a resumed effect's shaper keeps the settings it
    // had before a main-thread edit.
    void RunMessages()
    {
        host.RunProcessThreadMessages();
        host.RunMainThreadMessages();
    }
    float Normalized(int index, float plain) { return effect->GetParameterInfo(index)->ToNormalized(plain); }
    // Reads plain values in index order, not normalized ones: four numbers, then three flags as 0
    // or 1.
    std::vector<float> UIValues()
    {
        std::vector<float> v;
        for (int i = 0; i < Distortion::kParameterCount; ++i) v.push_back(effect->DoGetParameter(i));
        return v;
    }
    // Returns a reference into the live effect, so a test that wants a before-and-after comparison
    // has to copy the table first, as the tests do with a plain auto.
    const waveshaper::WaveShaper& Shaper() { return *effect->GetWaveShaper(); }

    RecordingHost host;
    std::shared_ptr<Distortion> effect = std::make_shared<Distortion>();
};

// Tables the shaper itself computes for a curve pair.
std::pair<zel::Vector<float>, zel::Vector<float>> Reference(const Program& p, bool linear)
{
    waveshaper::WaveShaper shaper(44100.0f, 2, 4096, 100, 250);
    zel::Vector<float> pos(4096, 0.0f), neg(4096, 0.0f);
    // Points are stored as alternating x and y, so the pair count is half the vector's size: six
    // floats make three points. Each half has its own smoothing, while range and scale are shared.
    EXPECT_TRUE(shaper.ComputeTable(unsigned(p.positivePoints.size() / 2), p.positivePoints.data(), pos,
                                    p.positiveSmoothing, p.decibelRange, linear));
    EXPECT_TRUE(shaper.ComputeTable(unsigned(p.negativePoints.size() / 2), p.negativePoints.data(), neg,
                                    p.negativeSmoothing, p.decibelRange, linear));
    return {pos, neg};
}

// The pairs (0, 250) and (250, 0) form the straight curve that leaves a signal as it is. It is the
// start state and also what a malformed half is replaced with.
zel::Vector<float> Line()
{
    return {0, 250, 250, 0};
}

// Ten presets exist, so 9 is the last valid index; 10 and -1 are ignored and the state stays as it
// was. Had construction loaded program 0, the first value would be 52.4 rather than 0.
TEST_F(DistortionTest, StartsFromTheShapersStateNotProgramZero)
{
    EXPECT_EQ(UIValues(), (std::vector<float>{0, 0, 0, -60, 0, 0, 1}));
    zel::Vector<float> p, n;
    effect->GetControlPoints(p, n);
    EXPECT_EQ(p, Line());
    EXPECT_EQ(n, Line());
    EXPECT_EQ(effect->GetNumFactoryPresets(), 10);
    EXPECT_EQ(effect->GetFactoryPresetName(9), WString(L"Ultimate Failure"));
    EXPECT_TRUE(effect->GetFactoryPresetName(10).empty());
    effect->SetFactoryPreset(10);
    effect->SetFactoryPreset(-1);
    EXPECT_EQ(UIValues(), (std::vector<float>{0, 0, 0, -60, 0, 0, 1}));
    EXPECT_EQ(effect->GetMaxProcessingBlockSize(), 8192);
    EXPECT_TRUE(effect->ValidatePresetVersion(2.0f));
    EXPECT_FALSE(effect->ValidatePresetVersion(2.5f));
}

// Shows that the message carries a full snapshot of the UI state, not just the changed parameter:
// a value that reached the shaper alone is overwritten when the message arrives.
TEST_F(DistortionTest, MainThreadEditPostsTheWholeState)
{
    effect->Resume();
    // Automation off the main thread reaches the shaper directly and leaves the UI value.
    std::thread([this] { effect->SetParameter(Distortion::kTimeSmoothing, 0.5f); }).join();
    EXPECT_EQ(Shaper().GetTimeSmoothingPercent(), 50.0f);
    const auto tables = Shaper().GetPositiveTable();

    effect->SetParameter(Distortion::kDecibelRange, Normalized(Distortion::kDecibelRange, -90.0f));
    EXPECT_FLOAT_EQ(effect->GetUIDecibelRange(), -90.0f);
    EXPECT_EQ(Shaper().GetDecibelRange(), -60.0f);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 1u);
    effect->OnUITimerTick();  // nothing is copied back while the change is on its way
    EXPECT_FLOAT_EQ(effect->GetUIDecibelRange(), -90.0f);

    const int dirty = host.parameterDirty.load();
    RunMessages();
    EXPECT_FLOAT_EQ(Shaper().GetDecibelRange(), -90.0f);
    // The UI side never learned of the 50 percent set from the other thread, so its own 0 replaces
    // it here.
    EXPECT_EQ(Shaper().GetTimeSmoothingPercent(), 0.0f);  // the whole UI state travelled
    EXPECT_EQ(Shaper().GetPositiveTable(), tables);        // a range change computes no table
    EXPECT_EQ(host.parameterDirty.load(), dirty + 1);

    // The flags round to bools and change no sound.
    effect->SetDSPParameter(Distortion::kSymmetric, 0.5f);
    effect->SetDSPParameter(Distortion::kPostFilterDCOffset, 0.49f);
    EXPECT_EQ(effect->GetDSPParameter(Distortion::kSymmetric), 1.0f);
    EXPECT_EQ(effect->GetDSPParameter(Distortion::kPostFilterDCOffset), 0.0f);
    EXPECT_EQ(effect->GetDSPParameter(7), 0.0f);
}

TEST_F(DistortionTest, SuspendedEditsApplyAtOnce)
{
    effect->SetParameter(Distortion::kDecibelRange, Normalized(Distortion::kDecibelRange, -90.0f));
    EXPECT_FLOAT_EQ(Shaper().GetDecibelRange(), -90.0f);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
}

TEST_F(DistortionTest, UITablesTravelWithTheirSmoothing)
{
    effect->Resume();
    const Program& swamp = Distortion::kFactoryPresets[7];
    EXPECT_TRUE(effect->SetUITables(swamp.positivePoints, 30.0f, swamp.negativePoints, 40.0f));
    EXPECT_EQ(effect->GetUIPositiveSmoothingPercent(), 30.0f);
    EXPECT_EQ(effect->GetUINegativeSmoothingPercent(), 40.0f);
    zel::Vector<float> p, n;
    effect->GetControlPoints(p, n);  // the curves are stored at once
    EXPECT_EQ(p, swamp.positivePoints);
    RunMessages();
    EXPECT_EQ(effect->GetDSPParameter(0), 30.0f);
    EXPECT_EQ(effect->GetDSPParameter(1), 40.0f);
    Program expected = swamp;
    expected.positiveSmoothing = 30.0f;
    expected.negativeSmoothing = 40.0f;
    expected.decibelRange = effect->GetUIDecibelRange();  // the current range, not the program's
    const auto [pos, neg] = Reference(expected, false);
    EXPECT_EQ(Shaper().GetPositiveTable(), pos);
    EXPECT_EQ(Shaper().GetNegativeTable(), neg);
    ASSERT_FALSE(host.automated.empty());
    EXPECT_EQ(host.automated.back().index, -1);

    // A curve that fills all 100 pairs is computed; one pair more is refused as a whole.
    zel::Vector<float> full;
    // Pair i lies at x = i * 250 / 99 with y = 250 - x, so i = 0 gives (0, 250) and 100 pairs fill
    // 200 floats.
    for (int i = 0; i < 100; ++i) full.insert(full.end(), {float(i) * 250.0f / 99.0f, 250.0f - float(i) * 250.0f / 99.0f});
    full[198] = 250.0f;
    full[199] = 0.0f;
    EXPECT_TRUE(effect->SetUITables(full, 0.0f, Line(), 0.0f));
    RunMessages();
    effect->GetControlPoints(p, n);
    EXPECT_EQ(p, full);
    EXPECT_NEAR(Shaper().GetPositiveTable()[2048], 0.5f, 1e-4);
    const auto before = Shaper().GetPositiveTable();
    zel::Vector<float> tooLong = full;
    // Now 101 pairs. The empty negative curve in the second call is refused as well, although its
    // positive curve is valid.
    tooLong.insert(tooLong.end(), {250.0f, 0.0f});
    EXPECT_FALSE(effect->SetUITables(tooLong, 10.0f, Line(), 10.0f));
    EXPECT_FALSE(effect->SetUITables(Line(), 10.0f, {}, 10.0f));
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
    EXPECT_EQ(effect->GetUIPositiveSmoothingPercent(), 0.0f);
    EXPECT_EQ(Shaper().GetPositiveTable(), before);
}

TEST_F(DistortionTest, ProgramsComputeTablesOnTheirOwnScale)
{
    Program p = Distortion::kFactoryPresets[8];
    p.linearScale = true;
    const auto [pos, neg] = Reference(p, true);
    for (bool suspended : {false, true}) {
        // A new effect per pass, so tables left by the first path cannot satisfy the checks of the
        // second.
        auto e = std::make_shared<Distortion>();
        host.Attach(e);
        if (!suspended) e->Resume();
        e->SetProgram(p);
        // A running effect posts two messages for one program; a suspended one posts none.
        EXPECT_EQ(host.GetPendingProcessMessageCount(), suspended ? 0u : 2u);
        RunMessages();
        EXPECT_TRUE(e->GetWaveShaper()->GetLinearScale());
        EXPECT_TRUE(e->GetUILinearScale());
        EXPECT_EQ(e->GetWaveShaper()->GetPositiveTable(), pos) << suspended;
        EXPECT_EQ(e->GetWaveShaper()->GetNegativeTable(), neg) << suspended;
        EXPECT_FLOAT_EQ(e->GetUITimeSmoothing(), 80.2f);
    }
}

TEST_F(DistortionTest, ChunkRoundTripsProgramAndCurvesExactly)
{
    effect->Resume();
    effect->SetFactoryPreset(0);
    RunMessages();
    PresetData data;
    ASSERT_TRUE(effect->SaveChunkData(data));
    EXPECT_EQ(data.GetPresetType(), PresetData::kChunk);
    EXPECT_EQ(data.GetVersion(), 2.0f);
    const auto& chunk = data.GetChunkData();
    // 16 header bytes, 16 for four floats, 3 flags, 4 for the block length and 1600 for the block
    // make 1639.
    ASSERT_EQ(chunk.size(), 1639u);
    const std::uint8_t header[] = {0x05, 0x20, 'l', 'e', 'm', 'r', 'o', 'G', 7, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(chunk.data(), header, sizeof header), 0);
    float values[4];
    std::memcpy(values, chunk.data() + 16, sizeof values);
    EXPECT_EQ(values[0], 52.4f);
    EXPECT_EQ(values[1], 41.7f);
    EXPECT_EQ(values[2], 55.5f);
    EXPECT_EQ(values[3], -60.0f);
    EXPECT_EQ(chunk[32], 0);
    EXPECT_EQ(chunk[33], 0);
    EXPECT_EQ(chunk[34], 1);
    std::uint32_t n = 0;
    // Offset 35 is 32 plus the three flag bytes, so the length is not aligned to 4 and has to be
    // copied out.
    std::memcpy(&n, chunk.data() + 35, 4);
    EXPECT_EQ(n, 1600u);
    EXPECT_EQ(std::memcmp(chunk.data() + 39, Shaper().GetUserControlPointArray().data(), 1600), 0);

    auto loaded = std::make_shared<Distortion>();
    host.Attach(loaded);
    loaded->Resume();
    ASSERT_TRUE(loaded->LoadChunkData(data));
    RunMessages();
    zel::Vector<float> p, n2;
    loaded->GetControlPoints(p, n2);
    EXPECT_EQ(p, Distortion::kFactoryPresets[0].positivePoints);
    EXPECT_EQ(n2, Distortion::kFactoryPresets[0].negativePoints);
    EXPECT_EQ(loaded->GetWaveShaper()->GetPositiveTable(), Shaper().GetPositiveTable());
    EXPECT_EQ(loaded->GetWaveShaper()->GetNegativeTable(), Shaper().GetNegativeTable());
    for (int i = 0; i < Distortion::kParameterCount; ++i)
        EXPECT_EQ(loaded->GetDSPParameter(i), effect->GetDSPParameter(i)) << i;
}

// A current chunk with the given control-point block.
PresetData Chunk(const std::vector<std::uint8_t>& block, std::uint32_t n)
{
    std::vector<std::uint8_t> c = {0x05, 0x20, 'l', 'e', 'm', 'r', 'o', 'G', 7, 0, 0, 0, 1, 0, 0, 0};
    for (float v : {10.0f, 20.0f, 30.0f, -70.0f}) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        c.insert(c.end(), b, b + 4);
    }
    c.insert(c.end(), {1, 0, 1});
    std::uint8_t b[4];
    // Written as given, without looking at block.size(): Chunk({}, 0xFFFFFFF0u) claims a huge
    // block and holds none.
    std::memcpy(b, &n, 4);
    c.insert(c.end(), b, b + 4);
    c.insert(c.end(), block.begin(), block.end());
    PresetData data;
    data.SetPresetType(PresetData::kChunk);
    data.SetChunkData(c.data(), c.size());
    return data;
}

// Lays out two halves of 200 floats, the positive one from index 0 and the negative one from 200.
// Neither input may be longer than 200 floats, or it would spill over the end of its half.
std::vector<std::uint8_t> Block(const std::vector<float>& positive, const std::vector<float>& negative)
{
    // Unused slots hold -1. A curve of six floats fills slots 0 to 5 and leaves 6 to 199 at -1,
    // and loading is expected to give back just those six.
    std::vector<float> points(400, -1.0f);
    std::copy(positive.begin(), positive.end(), points.begin());
    std::copy(negative.begin(), negative.end(), points.begin() + 200);
    std::vector<std::uint8_t> bytes(1600);
    std::memcpy(bytes.data(), points.data(), 1600);
    return bytes;
}

// Separates three outcomes: a wrong block length returns false, a chunk that ends early throws,
// and a bad half inside a well-formed block is replaced while the load succeeds. The first two
// must leave the state untouched.
TEST_F(DistortionTest, MalformedChunksAreRefusedAndBadHalvesRepaired)
{
    const auto uiBefore = UIValues();
    const auto tablesBefore = Shaper().GetPositiveTable();
    const auto good = Block({0, 250, 100, 50, 250, 0}, {0, 250, 21, 140, 250, 0});
    for (std::uint32_t n : {0u, 1599u, 1601u}) {
        std::vector<std::uint8_t> block = good;
        // The block really has n bytes, so the refusal is caused by the length itself and not by
        // data running out.
        block.resize(n, 0);
        EXPECT_FALSE(effect->LoadChunkData(Chunk(block, n))) << n;
        EXPECT_EQ(UIValues(), uiBefore);
        EXPECT_EQ(Shaper().GetPositiveTable(), tablesBefore);
        zel::Vector<float> p, neg;
        effect->GetControlPoints(p, neg);
        EXPECT_EQ(p, Line());
    }
    // A block length far beyond the chunk is refused before any buffer is made.
    EXPECT_FALSE(effect->LoadChunkData(Chunk({}, 0xFFFFFFF0u)));
    // A chunk that ends inside its block lets the stream's error out; nothing is applied.
    auto truncated = good;
    truncated.resize(800);
    EXPECT_THROW(effect->LoadChunkData(Chunk(truncated, 1600)), std::domain_error);
    EXPECT_EQ(UIValues(), uiBefore);

    // A positive half that starts at x = 5 becomes the straight line; the other half stays.
    ASSERT_TRUE(effect->LoadChunkData(Chunk(Block({5, 250, 250, 0}, {0, 250, 21, 140, 250, 0}), 1600)));
    zel::Vector<float> p, neg;
    effect->GetControlPoints(p, neg);
    EXPECT_EQ(p, Line());
    EXPECT_EQ(neg, (zel::Vector<float>{0, 250, 21, 140, 250, 0}));
    EXPECT_EQ(UIValues(), (std::vector<float>{10, 20, 30, -70, 1, 0, 1}));
}

TEST_F(DistortionTest, LegacyChunkIsReadFromItsPayload)
{
    // The older layout: u64 payload length, 8 unread bytes, the payload (16 unread bytes, then
    // the values), and one byte more.
    const auto current = Chunk(Block({0, 250, 100, 50, 250, 0}, {0, 250, 250, 0}), 1600).GetChunkData();
    std::vector<std::uint8_t> payload(16, 0);
    // Skips the current 16-byte header; the 16 zero bytes already in the payload take its place,
    // so the values start 16 bytes into the payload too.
    payload.insert(payload.end(), current.begin() + 16, current.end());
    std::vector<std::uint8_t> legacy(16, 0);
    // Counts the payload alone, 16 + 1623 = 1639, without the 16 bytes before it and the one
    // after.
    const std::uint64_t length = payload.size();
    std::memcpy(legacy.data(), &length, 8);
    legacy.insert(legacy.end(), payload.begin(), payload.end());
    legacy.push_back(0);
    PresetData data;
    data.SetChunkData(legacy.data(), legacy.size());
    ASSERT_TRUE(effect->LoadChunkData(data));
    zel::Vector<float> p, n;
    effect->GetControlPoints(p, n);
    EXPECT_EQ(p, (zel::Vector<float>{0, 250, 100, 50, 250, 0}));

    // The same payload cut inside its block answers false.
    std::vector<std::uint8_t> shortLegacy(16, 0);
    // 36 bytes hold the 16 unread ones, four floats, three flags and the first byte of the block
    // length. The stated length agrees with that, so the data ends while it is being read.
    const std::uint64_t shortLength = 16 + 20;
    std::memcpy(shortLegacy.data(), &shortLength, 8);
    shortLegacy.insert(shortLegacy.end(), payload.begin(), payload.begin() + 36);
    shortLegacy.push_back(0);
    data.SetChunkData(shortLegacy.data(), shortLegacy.size());
    EXPECT_FALSE(effect->LoadChunkData(data));
}

// Meters report the largest magnitude per channel. A vector of the wrong size, here three entries
// for two channels, is left alone, while a suspended effect writes zeros into one that fits.
TEST_F(DistortionTest, LevelsFollowTheirRules)
{
    effect->Resume();
    std::vector<float> left = {0.1f, 0.7f, -0.4f}, right = {0.0f, 0.2f, -0.6f};
    std::vector<float> outL(3), outR(3);
    float* in[] = {left.data(), right.data()};
    float* out[] = {outL.data(), outR.data()};
    SilenceFlags flags;
    effect->Process(in, out, 3, SilenceFlags(), flags);

    zel::Vector<float> three(3, 5.0f);
    effect->GetLevels(three);
    EXPECT_EQ(three, zel::Vector<float>(3, 5.0f));
    effect->Suspend();
    zel::Vector<float> levels(2, 5.0f);
    effect->GetLevels(levels);
    EXPECT_EQ(levels, zel::Vector<float>(2, 0.0f));
    effect->Resume();  // clears the meters
    effect->Process(in, out, 3, SilenceFlags(), flags);
    effect->GetLevels(levels);
    // Left peaks at 0.7; right at 0.6, which comes from the sample -0.6, so the sign is removed
    // before comparing.
    EXPECT_FLOAT_EQ(levels[0], 0.7f);
    EXPECT_FLOAT_EQ(levels[1], 0.6f);
}

// Peaks of every program stay within 6 dB of the largest output its curves give, on sines
// from -90 to 0 dBFS and on a music-like signal (a chord with swelling partials and noise
// bursts); near-silence stays quiet.
TEST_F(DistortionTest, EveryProgramKeepsItsPeaksNearItsCurvesMaximum)
{
    effect->Resume();
    constexpr std::size_t kFrames = 44100;
    std::vector<std::vector<float>> signals;
    for (const float dB : {-90.0f, -60.0f, -40.0f, -30.0f, -20.0f, -10.0f, -2.0f, 0.0f}) {
        std::vector<float> x(kFrames);
        const float a = std::pow(10.0f, dB / 20.0f);
        for (std::size_t i = 0; i < kFrames; ++i) x[i] = a * std::sin(2.0f * 3.14159265f * 220.0f * float(i) / 44100.0f);
        signals.push_back(x);
    }
    {
        std::vector<float> music(kFrames);
        std::uint32_t seed = 1;
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double t = double(i) / 44100.0;
            double v = 0.0;
            for (const double f : {110.0, 164.8, 220.0, 329.6})
                for (int h = 1; h <= 6; ++h) v += (0.5 + 0.5 * std::sin(2.3 * t * h)) * std::sin(2.0 * M_PI * f * h * t) / (h * h);
            seed = seed * 1664525u + 1013904223u;
            const double burst = std::fmod(t, 0.25) < 0.03 ? std::exp(-std::fmod(t, 0.25) * 80.0) : 0.0;
            // The top 24 bits become a value from 0 up to 1; moved down by 0.5 and scaled by 3 it
            // spans -1.5 to 1.5.
            v += burst * (double(seed >> 8) / double(1u << 24) - 0.5) * 3.0;
            music[i] = float(0.3 * v);
        }
        signals.push_back(music);
    }
    for (int preset = 0; preset < effect->GetNumFactoryPresets(); ++preset) {
        effect->SetFactoryPreset(preset);
        RunMessages();
        float highest = 0.0f;
        for (const auto* table : {&Shaper().GetPositiveTable(), &Shaper().GetNegativeTable()})
            for (float v : *table) highest = std::max(highest, v);
        // With a maximum of 0 the limit below would be 0 too, and a silent program would pass
        // unnoticed.
        ASSERT_GT(highest, 0.0f);
        for (std::size_t k = 0; k < signals.size(); ++k) {
            effect->Resume();
            std::vector<float> out(kFrames);
            for (std::size_t done = 0; done < kFrames; done += 4096) {
                const int n = int(std::min<std::size_t>(4096, kFrames - done));
                // Both channels read the same signal; the left output is measured and the right
                // one thrown away.
                float* in[] = {signals[k].data() + done, signals[k].data() + done};
                std::vector<float> discard(static_cast<std::size_t>(n), 0.0f);
                float* o[] = {out.data() + done, discard.data()};
                SilenceFlags flags;
                effect->Process(in, o, n, SilenceFlags(), flags);
            }
            float peak = 0.0f;
            for (float v : out) {
                // Checked before the maximum, because std::max(peak, NaN) keeps peak and would
                // hide a NaN.
                ASSERT_TRUE(std::isfinite(v)) << preset << " " << k;
                peak = std::max(peak, std::fabs(v));
            }
            // 6 dB is a factor of about 2; the extra 1.0001 allows for rounding.
            EXPECT_LE(peak, 2.0f * highest * 1.0001f) << "program " << preset << ", signal " << k;
        }
        // A floor near -120 dBFS stays below -26 dBFS.
        std::vector<float> floor(4096), out(4096), discard(4096);
        for (std::size_t i = 0; i < floor.size(); ++i) floor[i] = 1e-6f * std::sin(0.11f * float(i));
        float* in[] = {floor.data(), floor.data()};
        float* o[] = {out.data(), discard.data()};
        SilenceFlags flags;
        effect->Process(in, o, 4096, SilenceFlags(), flags);
        for (float v : out) ASSERT_LE(std::fabs(v), 0.05f) << preset;
    }
}

// Two inputs feed one output. It must carry the first input, and the second must not be mixed in:
// the average of 0.25 and 0.5 would be 0.375.
TEST_F(DistortionTest, UnequalBusesShapeOnlyWhatBothSidesHave)
{
    zelaudiofilterhost::BusList in, out;
    in.emplace_back(L"In", zelmediatypes::CreateStereoChannelLayout(), 0);
    out.emplace_back(L"Out", zelmediatypes::CreateMonoChannelLayout(), 0);
    effect->RequestBusConfiguration(in, out);
    effect->Resume();
    std::vector<float> a(64, 0.25f), b(64, 0.5f), o(64, 9.0f);
    float* inPlanes[] = {a.data(), b.data()};
    float* outPlanes[] = {o.data()};
    SilenceFlags flags;
    effect->Process(inPlanes, outPlanes, 64, SilenceFlags(), flags);
    for (float v : o) EXPECT_NEAR(v, 0.25f, 1e-6);
}

TEST(DistortionThreading, MetersAndCurvesFromTheMainThreadWhileProcessing)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    RecordingHost host;
    auto effect = std::make_shared<Distortion>();
    host.Attach(effect);
    effect->Resume();
    std::atomic<bool> done{false};
    std::thread processing([&] {
        std::vector<float> left(256), right(256), outL(256), outR(256);
        for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = 0.9f * std::sin(0.1f * float(i));
        float* in[] = {left.data(), right.data()};
        float* out[] = {outL.data(), outR.data()};
        while (!done.load()) {
            SilenceFlags flags;
            // Goes through the host and not straight to effect->Process; nothing in this test
            // drains the process-thread queue itself.
            host.ProcessBlock(*effect, in, out, 256, SilenceFlags(), flags);
        }
    });
    zel::Vector<float> levels(2);
    float peak = 0.0f;
    for (int round = 0; round < 200; ++round) {
        const Program& p = Distortion::kFactoryPresets[std::size_t(round % 10)];
        if (round % 3 == 0) effect->SetUITables(p.positivePoints, 10.0f, p.negativePoints, 20.0f);
        if (round % 3 == 1) effect->SetFactoryPreset(round % 10);
        if (round % 3 == 2) effect->SetParameter(Distortion::kTimeSmoothing, float(round % 5) * 0.25f);
        effect->GetLevels(levels);
        peak = std::max(peak, levels[0]);
        host.RunMainThreadMessages();
        effect->OnUITimerTick();
    }
    // On a loaded machine the processing thread may not have run a block yet: the meter must
    // show the signal once it has.
    for (int wait = 0; wait < 5000 && peak <= 0.0f; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        effect->GetLevels(levels);
        peak = std::max(peak, levels[0]);
    }
    // Must come before join, or the loop in the thread would never end. The join in turn has to
    // happen before the thread object is destroyed, since destroying a joinable std::thread calls
    // std::terminate.
    done.store(true);
    processing.join();
    EXPECT_GT(peak, 0.0f);
}

}  // namespace
}  // namespace zelaudiofilters::distortion
