// The binaural renderer of first-order ambisonics: the decode through virtual loudspeakers
// checked exactly on impulse sets whose ear patterns are first-order, head rotation, the
// measured default set's ear energies, sets that fail to load, and the effect's own chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "zelaudiodsp/ambi/AmbisonicsBinauralizer.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/spatial/AmbiBinauralizer.h"
#include "zelaudiofilters/spatial/AmbiPanner.h"
#include "zelaudiofilters/spatial/HRIR.h"

namespace zelaudiofilters::ambisonics::binauralizer {
namespace {

using zelaudiofilterhost::AudioFilterHost;
using Planes = std::vector<std::vector<float>>;

struct Dir3 {
    double x, y, z;
};

// A unit source s in direction d, first-order FuMa: W = s / sqrt2, X Y Z = s d.
Planes Encode(const std::vector<float>& s, const Dir3& d)
{
    Planes p(4, std::vector<float>(s.size()));
    for (std::size_t i = 0; i < s.size(); ++i) {
        p[0][i] = static_cast<float>(s[i] / std::sqrt(2.0));
        p[1][i] = static_cast<float>(s[i] * d.x);
        p[2][i] = static_cast<float>(s[i] * d.y);
        p[3][i] = static_cast<float>(s[i] * d.z);
    }
    return p;
}

std::vector<float> Noise(std::size_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> s(frames);
    for (float& v : s) v = value(random);
    return s;
}

// Runs planes through process in blocks of block frames; outputs two planes.
Planes Render(const std::function<void(int, float**, float**)>& process, const Planes& input, int block)
{
    const std::size_t frames = input[0].size();
    Planes out(2, std::vector<float>(frames));
    for (std::size_t p = 0; p < frames; p += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - p));
        std::vector<float*> in, o;
        for (const auto& plane : input) in.push_back(const_cast<float*>(plane.data()) + p);
        for (auto& plane : out) o.push_back(plane.data() + p);
        process(n, in.data(), o.data());
    }
    return out;
}

double Energy(const std::vector<float>& v, std::size_t from = 0)
{
    double e = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
    return e;
}

// An impulse set in memory on the grid of the cube's corners, each ear's impulse a single tap:
// the left ear hears direction g with gain left(g) at tap leftDelay, the right ear with right(g)
// at tap rightDelay.
class PatternSet {
public:
    PatternSet(const std::function<double(const Dir3&)>& left, const std::function<double(const Dir3&)>& right,
               std::size_t leftDelay = 0, std::size_t rightDelay = 0)
    {
        const double lateral = std::asin(1.0 / std::sqrt(3.0)) * 180.0 / M_PI;
        azimuths_ = {static_cast<float>(-lateral), static_cast<float>(lateral)};
        elevations_ = {-45.0f, 45.0f, 135.0f, 225.0f};
        data_.assign(2, std::vector<std::vector<float>>(8, std::vector<float>(kLength, 0.0f)));
        for (std::size_t a = 0; a < 2; ++a)
            for (std::size_t e = 0; e < 4; ++e) {
                const double la = azimuths_[a] * M_PI / 180.0, pe = elevations_[e] * M_PI / 180.0;
                const Dir3 g{std::cos(la) * std::cos(pe), -std::sin(la), std::cos(la) * std::sin(pe)};
                data_[0][a * 4 + e][leftDelay] = static_cast<float>(left(g));
                data_[1][a * 4 + e][rightDelay] = static_cast<float>(right(g));
            }
        for (int ear = 0; ear < 2; ++ear) {
            planes_[ear].resize(8);
            for (std::size_t k = 0; k < 8; ++k) planes_[ear][k] = data_[static_cast<std::size_t>(ear)][k].data();
            rows_[ear] = {planes_[ear].data(), planes_[ear].data() + 4};
        }
        descriptor_.elevationCount = 4;
        descriptor_.azimuthCount = 2;
        descriptor_.length = kLength;
        descriptor_.earBytes = 4 * 2 * kLength * 4;
        descriptor_.elevations = elevations_.data();
        descriptor_.azimuths = azimuths_.data();
    }
    bool LoadInto(dsp::ambi::AmbisonicsBinauralizer& dsp) { return dsp.Load(descriptor_, rows_[0].data(), rows_[1].data()); }

    static constexpr std::uint32_t kLength = 32;

private:
    std::vector<float> azimuths_, elevations_;
    std::vector<std::vector<std::vector<float>>> data_;
    std::vector<float*> planes_[2];
    std::vector<float**> rows_[2];
    dsp::ambi::AmbisonicsFilterDescriptor descriptor_;
};

// Head orientation R: the listener hears the field turned by R^T.
Dir3 AsHeard(const Dir3& d, const dsp::ambi::EulerAngle& head)
{
    double m[9];
    dsp::ambi::RotationMatrix(head, m);
    return {m[0] * d.x + m[3] * d.y + m[6] * d.z, m[1] * d.x + m[4] * d.y + m[7] * d.z, m[2] * d.x + m[5] * d.y + m[8] * d.z};
}

dsp::ambi::EulerAngle Head(float yaw, float pitch, float roll)
{
    dsp::ambi::EulerAngle a;
    a.yaw = yaw;
    a.pitch = pitch;
    a.roll = roll;
    return a;
}

// The basic decoder to the cube reproduces every first-order ear pattern exactly: with the left
// ear's gain 1 + g_y the left ear hears a source at d with gain 1 + d_y, whatever the
// orientation; the mirror-symmetric set takes the four-convolution path, the lopsided one (its
// right ear also three frames late) all eight.
TEST(AmbisonicsBinauralizer, FirstOrderEarPatternsAreReproducedExactly)
{
    const auto leftPattern = [](const Dir3& g) { return 1.0 + g.y; };
    const auto mirrored = [](const Dir3& g) { return 1.0 - g.y; };
    const auto lopsided = [](const Dir3& g) { return 1.0 - g.y + 0.5 * g.x - 0.25 * g.z; };
    struct Case {
        Dir3 source;
        dsp::ambi::EulerAngle head;
    };
    const double k = 1.0 / std::sqrt(3.0);
    const Case cases[] = {
        {{1, 0, 0}, Head(0, 0, 0)},   {{0, 1, 0}, Head(0, 0, 0)},   {{0, -1, 0}, Head(0, 0, 0)},
        {{0, 0, 1}, Head(0, 0, 0)},   {{1, 0, 0}, Head(90, 0, 0)},  {{1, 0, 0}, Head(-90, 0, 0)},
        {{k, k, -k}, Head(30, -20, 45)}, {{0, 0.6, 0.8}, Head(-150, 70, -10)},
    };
    const auto s = Noise(700, 11);
    for (bool symmetric : {true, false}) {
        const std::size_t delay = symmetric ? 0 : 3;
        PatternSet set(leftPattern, symmetric ? std::function<double(const Dir3&)>(mirrored) : lopsided, 0, delay);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (symmetric ? "symmetric" : "lopsided") << " source " << c.source.x << ","
                                            << c.source.y << "," << c.source.z << " yaw " << c.head.yaw);
            dsp::ambi::AmbisonicsBinauralizer dsp(44100, 512, 1, dsp::ambi::ChannelOrdering::kFuMa, dsp::ambi::Normalization::kMaxN);
            ASSERT_TRUE(set.LoadInto(dsp));
            EXPECT_EQ(dsp.IsSymmetric(), symmetric);
            dsp.Resume(c.head);
            const auto out = Render([&](int n, float** in, float** o) { dsp.Process(c.head, n, 4, 2, in, o); },
                                    Encode(s, c.source), 97);
            const Dir3 h = AsHeard(c.source, c.head);
            const double gl = leftPattern(h), gr = symmetric ? mirrored(h) : lopsided(h);
            for (std::size_t i = 0; i < s.size(); ++i) {
                ASSERT_NEAR(out[0][i], gl * s[i], 2e-6) << "left, frame " << i;
                ASSERT_NEAR(out[1][i], i >= delay ? gr * s[i - delay] : 0.0, 2e-6) << "right, frame " << i;
            }
        }
    }
}

// At another rate the impulses are resampled and scaled so that their response stays: a low
// tone keeps the gains of the patterns (the taps sit 12 frames in, as a measured onset does, so
// that the band-limited interpolation has room); ACN/SN3D input is read as such.
TEST(AmbisonicsBinauralizer, ResampledSetsKeepTheirGainAndOtherChannelConventionsAreRead)
{
    PatternSet set([](const Dir3& g) { return 1.0 + g.y; }, [](const Dir3& g) { return 1.0 - g.y; }, 12, 12);
    const Dir3 d{0.0, std::sqrt(0.5), std::sqrt(0.5)};
    std::vector<float> tone(9600);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 200.0 * static_cast<double>(i) / 48000.0));
    dsp::ambi::AmbisonicsBinauralizer dsp(44100, 512, 1, dsp::ambi::ChannelOrdering::kFuMa, dsp::ambi::Normalization::kMaxN);
    ASSERT_TRUE(set.LoadInto(dsp));
    dsp.Reset(48000, 512);
    EXPECT_EQ(dsp.GetFilterLength(), 35u);  // 32 taps at 44.1 kHz
    dsp.Resume(Head(0, 0, 0));
    const auto out = Render([&](int n, float** in, float** o) { dsp.Process(Head(0, 0, 0), n, 4, 2, in, o); },
                            Encode(tone, d), 512);
    const double rms = std::sqrt(Energy(tone, 4800) / 4800.0);
    EXPECT_NEAR(std::sqrt(Energy(out[0], 4800) / 4800.0) / rms, 1.0 + d.y, 1e-2);
    EXPECT_NEAR(std::sqrt(Energy(out[1], 4800) / 4800.0) / rms, 1.0 - d.y, 1e-2);

    // The same source as ACN / SN3D: W Y Z X, W at full level.
    dsp::ambi::AmbisonicsBinauralizer acn(44100, 512, 1, dsp::ambi::ChannelOrdering::kACN, dsp::ambi::Normalization::kSN3D);
    ASSERT_TRUE(set.LoadInto(acn));
    acn.Resume(Head(0, 0, 0));
    const auto fuma = Encode(tone, d);
    Planes sn3d = {fuma[0], fuma[2], fuma[3], fuma[1]};
    for (float& v : sn3d[0]) v = static_cast<float>(v * std::sqrt(2.0));
    dsp::ambi::AmbisonicsBinauralizer ref(44100, 512, 1, dsp::ambi::ChannelOrdering::kFuMa, dsp::ambi::Normalization::kMaxN);
    ASSERT_TRUE(set.LoadInto(ref));
    ref.Resume(Head(0, 0, 0));
    const auto a = Render([&](int n, float** in, float** o) { acn.Process(Head(0, 0, 0), n, 4, 2, in, o); }, sn3d, 256);
    const auto b = Render([&](int n, float** in, float** o) { ref.Process(Head(0, 0, 0), n, 4, 2, in, o); }, fuma, 256);
    for (std::size_t i = 0; i < tone.size(); i += 7) ASSERT_NEAR(a[0][i], b[0][i], 1e-6);
}

// A turn of the head glides over 256 frames of the sample clock, whatever the block size; no set
// means silence, and a set that does not fit is refused.
TEST(AmbisonicsBinauralizer, OrientationGlidesAndNoSetIsSilent)
{
    PatternSet set([](const Dir3& g) { return 1.0 + g.y; }, [](const Dir3& g) { return 1.0 - g.y; });
    const auto s = Noise(2000, 5);
    const auto input = Encode(s, {1, 0, 0});
    Planes outputs[2];
    for (int run = 0; run < 2; ++run) {
        dsp::ambi::AmbisonicsBinauralizer dsp(44100, 512, 1, dsp::ambi::ChannelOrdering::kFuMa, dsp::ambi::Normalization::kMaxN);
        ASSERT_TRUE(set.LoadInto(dsp));
        dsp.Resume(Head(0, 0, 0));
        int done = 0;
        outputs[run] = Render(
            [&](int n, float** in, float** o) {
                // The head turns left once 512 frames have played.
                dsp.Process(Head(done >= 512 ? 90.0f : 0.0f, 0, 0), n, 4, 2, in, o);
                done += n;
            },
            input, run == 0 ? 512 : 64);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    // Before the turn the front source is central, 256 frames after it on the right only.
    for (std::size_t i = 0; i < 512; ++i) ASSERT_NEAR(outputs[0][0][i], s[i], 2e-6);
    for (std::size_t i = 512 + 256; i < s.size(); ++i) ASSERT_NEAR(outputs[0][0][i], 0.0, 2e-6);
    EXPECT_GT(std::fabs(outputs[0][0][512 + 100]), 0.0f);

    dsp::ambi::AmbisonicsBinauralizer empty(48000, 512, 1, dsp::ambi::ChannelOrdering::kFuMa, dsp::ambi::Normalization::kMaxN);
    EXPECT_FALSE(empty.IsLoaded());
    const auto silent = Render([&](int n, float** in, float** o) { empty.Process(Head(0, 0, 0), n, 4, 2, in, o); }, input, 300);
    EXPECT_EQ(Energy(silent[0]) + Energy(silent[1]), 0.0);
    dsp::ambi::AmbisonicsFilterDescriptor none;
    EXPECT_FALSE(empty.Load(none, nullptr, nullptr));
    EXPECT_FALSE(empty.IsLoaded());
}

// ---- The effect ----

std::shared_ptr<AmbiBinauralizer> MakeEffect(AudioFilterHost& host, float rate = 48000.0f)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    auto effect = std::make_shared<AmbiBinauralizer>();
    host.Attach(effect);
    AudioFilterHost::Prepare(*effect, rate, 512, zelmediatypes::CreateAmbisonicsBFormatChannelLayout());
    return effect;
}

Planes RenderEffect(AudioFilterHost& host, AmbiBinauralizer& effect, const Planes& input)
{
    return Render(
        [&](int n, float** in, float** out) {
            SilenceFlags flags;
            host.ProcessBlock(effect, in, out, n, {}, flags);
        },
        input, 512);
}

// The measured head: a source on one side is louder in that ear, a frontal one about equal in
// both; turning the head by a quarter to the left brings the frontal source to the right ear.
TEST(AmbiBinauralizer, EarEnergyFollowsTheSourceAndTheHead)
{
    AudioFilterHost host;
    auto effect = MakeEffect(host);
    ASSERT_TRUE(effect->HasHRIR()) << "the default set did not load";
    ASSERT_TRUE(effect->GetDSP()->IsLoaded());
    EXPECT_EQ(effect->GetNumberOfInputChannels(), 4);
    EXPECT_EQ(effect->GetNumberOfOutputChannels(), 2);
    EXPECT_EQ(effect->GetInitialDelay(), 0);
    const auto s = Noise(24000, 9);
    struct Case {
        const char* name;
        Dir3 source;
        float yaw;
        double lowRatio, highRatio;  // left energy / right energy
    };
    const Case cases[] = {
        {"left", {0, 1, 0}, 0.0f, 2.5, 1e9},
        {"right", {0, -1, 0}, 0.0f, 0.0, 0.4},
        {"front", {1, 0, 0}, 0.0f, 0.8, 1.25},
        {"front, head turned left", {1, 0, 0}, 90.0f, 0.0, 0.4},
        {"front, head turned right", {1, 0, 0}, -90.0f, 2.5, 1e9},
        {"left, head turned left", {0, 1, 0}, 90.0f, 0.8, 1.25},
    };
    for (const auto& c : cases) {
        effect->Suspend();
        effect->SetDSPParameter(0, c.yaw);
        effect->Resume();
        const auto out = RenderEffect(host, *effect, Encode(s, c.source));
        const double ratio = Energy(out[0], 2000) / Energy(out[1], 2000);
        EXPECT_GT(ratio, c.lowRatio) << c.name;
        EXPECT_LT(ratio, c.highRatio) << c.name;
        EXPECT_GT(Energy(out[0]) + Energy(out[1]), 0.05 * Energy(s)) << c.name;
    }
}

// The chunk of its own: 28 bytes of signature, count 3, version 1 and the three angles; the
// panner's chunk, a short one, another count or a later version are refused and change nothing.
TEST(AmbiBinauralizer, ChunksAreItsOwn)
{
    AudioFilterHost host;
    auto effect = MakeEffect(host);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(effect->GetDSPParameter(i), 0.0f);
    PresetData saved;
    ASSERT_TRUE(effect->SaveChunkData(saved));
    const std::vector<std::uint8_t> golden = {0x85, 0x8B, 0x8A, 0xD3, 0xA2, 0x0D, 0xAD, 0x1B, 3, 0, 0, 0, 1, 0, 0, 0,
                                              0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(saved.GetChunkData().begin(), saved.GetChunkData().end()), golden);
    EXPECT_EQ(saved.GetVersion(), 1.0f);

    const auto load = [&](std::vector<std::uint8_t> bytes) {
        PresetData data;
        data.SetPresetType(PresetData::kChunk);
        data.SetChunkData(bytes.data(), bytes.size());
        return effect->LoadChunkData(data);
    };
    effect->Suspend();  // programs apply at once
    auto chunk = golden;
    chunk[16 + 2] = 0xB4;
    chunk[16 + 3] = 0x42;  // yaw 90
    chunk[24 + 2] = 0x34;
    chunk[24 + 3] = 0xC3;  // roll -180
    ASSERT_TRUE(load(chunk));
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(0), 90.0f);
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(2), -180.0f);
    PresetData again;
    ASSERT_TRUE(effect->SaveChunkData(again));
    EXPECT_EQ(std::vector<std::uint8_t>(again.GetChunkData().begin(), again.GetChunkData().end()), chunk);

    // Angles beyond a half turn are the same orientation within -180 .. 180, not clamped.
    const auto withAngles = [&](float yaw, float pitch, float roll) {
        auto bytes = golden;
        std::memcpy(bytes.data() + 16, &yaw, 4);
        std::memcpy(bytes.data() + 20, &pitch, 4);
        std::memcpy(bytes.data() + 24, &roll, 4);
        return bytes;
    };
    ASSERT_TRUE(load(withAngles(270.0f, 540.0f, -200.0f)));
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(0), -90.0f);
    EXPECT_FLOAT_EQ(std::abs(effect->GetDSPParameter(1)), 180.0f);
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(2), 160.0f);
    EXPECT_FLOAT_EQ(effect->GetParameter(0), 0.25f);  // the host's view: -90 degrees
    ASSERT_TRUE(load(withAngles(-1e6f, 725.0f, 0.0f)));
    EXPECT_NEAR(effect->GetDSPParameter(0), 80.0f, 1e-3f);  // -1e6 = -2778 turns + 80
    EXPECT_NEAR(effect->GetDSPParameter(1), 5.0f, 1e-4f);
    EXPECT_FALSE(load(withAngles(std::nanf(""), 0.0f, 0.0f)));
    EXPECT_NEAR(effect->GetDSPParameter(0), 80.0f, 1e-3f);
    ASSERT_TRUE(load(chunk));

    struct Refused {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Refused> refused = {{"short by one byte", std::vector<std::uint8_t>(golden.begin(), golden.end() - 1)},
                                    {"signature only", std::vector<std::uint8_t>(golden.begin(), golden.begin() + 8)},
                                    {"empty", {}}};
    auto bad = golden;
    bad[8] = 4;
    refused.push_back({"count 4", bad});
    bad = golden;
    bad[12] = 2;
    refused.push_back({"version 2", bad});
    bad = golden;
    const std::uint64_t panner = panner::kAmbiChunkSignature;
    std::memcpy(bad.data(), &panner, 8);
    refused.push_back({"the panner's signature", bad});
    bad = golden;
    bad[19] = 0x7F;
    bad[18] = 0xC0;  // yaw NaN
    refused.push_back({"an angle that is not a number", bad});
    for (const auto& r : refused) {
        EXPECT_FALSE(load(r.bytes)) << r.name;
        EXPECT_FLOAT_EQ(effect->GetDSPParameter(0), 90.0f) << r.name;
    }
    bad = golden;
    bad[12] = 0;  // version 0 is read
    EXPECT_TRUE(load(bad));
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(0), 0.0f);

    // The panner refuses the binauralizer's chunk in turn.
    auto pan = std::make_shared<panner::AmbiPanner>();
    PresetData ours;
    ours.SetPresetType(PresetData::kChunk);
    ours.SetChunkData(golden.data(), golden.size());
    EXPECT_FALSE(pan->LoadChunkData(ours));
}

// Buses: inputs as requested, one matrix-stereo output. On the main thread a change of one angle
// posts one program of all three; with every input flagged silent nothing is written, both
// outputs are reported silent, and the next sound starts from silence.
TEST(AmbiBinauralizer, BusesMessagesAndSilence)
{
    AudioFilterHost host;
    auto effect = MakeEffect(host);
    const auto& outputs = effect->GetOutputBuses();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].GetLayout(), zelmediatypes::CreateMatrixStereoChannelLayout());
    ASSERT_EQ(effect->GetInputBuses().size(), 1u);
    EXPECT_EQ(effect->GetInputBuses()[0].GetLayout(), zelmediatypes::CreateAmbisonicsBFormatChannelLayout());
    effect->RequestIOConfiguration({zelmediatypes::CreateStereoChannelLayout()}, {zelmediatypes::CreateMultichannelLayout(6)});
    EXPECT_EQ(effect->GetNumberOfInputChannels(), 2);
    EXPECT_EQ(effect->GetNumberOfOutputChannels(), 2);
    EXPECT_EQ(effect->GetOutputBuses()[0].GetLayout(), zelmediatypes::CreateMatrixStereoChannelLayout());
    AudioFilterHost::Prepare(*effect, 48000.0f, 512, zelmediatypes::CreateAmbisonicsBFormatChannelLayout());

    effect->SetDSPParameter(0, 30.0f);
    effect->Suspend();
    effect->SetParameter(0, effect->GetParameterInfo(0)->ToNormalized(30.0f));  // the UI value, at once
    effect->Resume();
    effect->SetParameter(1, effect->GetParameterInfo(1)->ToNormalized(-45.0f));
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(1), 0.0f) << "applied before the message ran";
    std::vector<float> a(64, 0.25f), b(64, 0.25f), c(64), d(64), l(64, 7.0f), r(64, 7.0f);
    float* in[] = {a.data(), b.data(), c.data(), d.data()};
    float* out[] = {l.data(), r.data()};
    SilenceFlags flags;
    host.ProcessBlock(*effect, in, out, 64, SilenceFlags(~std::uint64_t(0)), flags);
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(0), 30.0f);
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(1), -45.0f);
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(2), 0.0f);
    EXPECT_EQ(flags, SilenceFlags(~std::uint64_t(0)));
    EXPECT_EQ(l, std::vector<float>(64, 7.0f)) << "a silent input writes nothing";
    SilenceFlags partly(~std::uint64_t(1));
    host.ProcessBlock(*effect, in, out, 64, partly, flags);
    EXPECT_FALSE(flags.IsSet(0));
    EXPECT_FALSE(flags.IsSet(1));
    EXPECT_TRUE(flags.IsSet(2));
    EXPECT_NE(l, std::vector<float>(64, 7.0f));

    // After a skipped silent block the renderer starts from silence: no tail of the sound before
    // it plays into the next one.
    const auto sound = Encode(Noise(512, 21), {0, 1, 0});
    const auto next = Encode(Noise(512, 22), {1, 0, 0});
    const auto after = [&](bool soundFirst) {
        AudioFilterHost h;
        auto e = MakeEffect(h);
        SilenceFlags f;
        Planes o(2, std::vector<float>(512));
        float* po[] = {o[0].data(), o[1].data()};
        if (soundFirst) {
            float* pi[] = {const_cast<float*>(sound[0].data()), const_cast<float*>(sound[1].data()),
                           const_cast<float*>(sound[2].data()), const_cast<float*>(sound[3].data())};
            h.ProcessBlock(*e, pi, po, 512, {}, f);
            h.ProcessBlock(*e, pi, po, 512, SilenceFlags(~std::uint64_t(0)), f);
        }
        float* pn[] = {const_cast<float*>(next[0].data()), const_cast<float*>(next[1].data()),
                       const_cast<float*>(next[2].data()), const_cast<float*>(next[3].data())};
        h.ProcessBlock(*e, pn, po, 512, {}, f);
        return o;
    };
    EXPECT_EQ(after(true), after(false));

    EXPECT_EQ(effect->GetNumFactoryPresets(), 1);
    EXPECT_TRUE(effect->GetFactoryPresetName(1).empty());
    const auto formats = effect->GetFileFormats();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].second, zel::Vector<WString>{L"wav"});
    EXPECT_FALSE(effect->HasCustomImpulseFile());
}

// Every way a set fails to load leaves the renderer without one: it still runs and gives
// silence, and the effect reports no load error (it only ever uses the default set). A folder
// that loads renders.
class BinauralizerSets : public ::testing::Test {
public:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("zel_binaural_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A float WAVE of channels x frames; channel c holds an impulse of (c + 1) / 50 at frame 2.
    void Write(const std::string& name, int channels, int frames, std::uint32_t rate = 44100) const
    {
        std::vector<float> samples(static_cast<std::size_t>(channels * frames), 0.0f);
        if (frames > 2)
            for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(2 * channels + c)] = static_cast<float>(c + 1) / 50.0f;
        std::vector<unsigned char> b;
        const auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        const auto put16 = [&](std::uint32_t v) {
            b.push_back(static_cast<unsigned char>(v));
            b.push_back(static_cast<unsigned char>(v >> 8));
        };
        const auto data = static_cast<std::uint32_t>(samples.size() * 4);
        b.insert(b.end(), {'R', 'I', 'F', 'F'});
        put32(36 + data);
        b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put32(16);
        put16(3);
        put16(static_cast<std::uint32_t>(channels));
        put32(rate);
        put32(rate * static_cast<std::uint32_t>(channels) * 4);
        put16(static_cast<std::uint32_t>(channels * 4));
        put16(32);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        put32(data);
        const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
        b.insert(b.end(), bytes, bytes + data);
        std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    void WriteAll(int frames) const
    {
        std::filesystem::create_directories(dir_);
        for (float a : CpicAzimuths())
            for (const wchar_t* ear : {L"left", L"right"}) {
                const WString n = GetAzimuthFileName(static_cast<int>(a), ear);
                Write(std::string(n.begin(), n.end()), 50, frames);
            }
    }
    WString Path(const std::string& name) const
    {
        const std::string p = (dir_ / name).string();
        return WString(p.begin(), p.end());
    }

    std::filesystem::path dir_;
};

TEST_F(BinauralizerSets, FailedLoadsLeaveTheRendererSilentAndUnreported)
{
    struct Case {
        const char* name;
        std::function<void(BinauralizerSets&)> spoil;
        const char* text;  // the loader's message; empty when it gives none
    };
    const Case cases[] = {
        {"folder missing", [](BinauralizerSets& t) { std::filesystem::remove_all(t.dir_); }, "File not found:"},
        {"right file missing", [](BinauralizerSets& t) { std::filesystem::remove(t.dir_ / "neg45azright.wav"); }, "File not found:"},
        {"49 channels", [](BinauralizerSets& t) { t.Write("neg55azleft.wav", 49, 64); }, "Invalid number of channels:"},
        {"another rate", [](BinauralizerSets& t) { t.Write("neg80azright.wav", 50, 64, 48000); }, "Sample rate mismatch."},
        {"another length", [](BinauralizerSets& t) { t.Write("neg65azleft.wav", 50, 65); }, "Duration mismatch."},
        {"too long", [](BinauralizerSets& t) { t.Write("neg80azleft.wav", 50, 8193); }, "File duration is too long."},
        {"no frames", [](BinauralizerSets& t) { t.WriteAll(0); }, ""},
    };
    AudioFilterHost host;
    auto effect = MakeEffect(host);
    const auto input = Encode(Noise(1024, 3), {0, 1, 0});
    for (const auto& c : cases) {
        WriteAll(64);
        c.spoil(*this);
        WString error;
        const auto set = LoadHRIR(Path("0azleft.wav"), error);
        EXPECT_FALSE(set) << c.name;
        EXPECT_EQ(std::string(error.begin(), error.end()).rfind(c.text, 0), 0u) << c.name << ": " << std::string(error.begin(), error.end());
        effect->UseHRIR(set);
        EXPECT_FALSE(effect->GetDSP()->IsLoaded()) << c.name;
        WString reported = L"stale";
        EXPECT_FALSE(effect->HasCustomImpulseFileLoadError(reported)) << c.name;
        EXPECT_TRUE(reported.empty()) << c.name;
        const auto out = RenderEffect(host, *effect, input);
        EXPECT_EQ(Energy(out[0]) + Energy(out[1]), 0.0) << c.name;
    }
    WriteAll(64);
    WString error;
    effect->UseHRIR(LoadHRIR(Path("5azright.wav"), error));
    ASSERT_TRUE(effect->GetDSP()->IsLoaded()) << std::string(error.begin(), error.end());
    const auto out = RenderEffect(host, *effect, input);
    EXPECT_GT(Energy(out[0]), 0.0);
}

}  // namespace
}  // namespace zelaudiofilters::ambisonics::binauralizer
