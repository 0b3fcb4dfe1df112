// The stereo expander's image law and the ambisonic panner's rotation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <thread>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelaudiofilters/spatial/AmbiPanner.h"
#include "zelaudiofilters/spatial/StereoExpander.h"

namespace zelaudiofilters {
namespace {

using zelaudiofilterhost::AudioFilterHost;

// One generator fills the planes in channel order, so a given seed repeats the same noise for the
// same shape while the channels differ from one another.
std::vector<std::vector<float>> Noise(std::size_t channels, std::size_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
    for (auto& p : planes)
        for (float& v : p) v = value(random);
    return planes;
}

// Runs the whole input through a single Process call and leaves the effect's state in place, which
// lets a second call start where the first one ended. The input needs at least one plane, since
// plane 0 supplies the frame count. Callers compare against the same input afterwards, so the
// effect must not write through the input pointers.
std::vector<std::vector<float>> Apply(AudioFilter& effect, const std::vector<std::vector<float>>& input)
{
    auto output = input;
    std::vector<float*> in, out;
    for (std::size_t c = 0; c < input.size(); ++c) {
        in.push_back(const_cast<float*>(input[c].data()));
        out.push_back(output[c].data());
    }
    SilenceFlags flags;
    effect.Process(in.data(), out.data(), static_cast<int>(input[0].size()), {}, flags);
    return output;
}

TEST(StereoExpander, NeutralIsTransparentAndTheLawHolds)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    auto effect = std::make_shared<StereoExpander>();
    AudioFilterHost host;
    host.Attach(effect);
    AudioFilterHost::Prepare(*effect, 48000.0f, 512, zelmediatypes::CreateMonoChannelLayout());
    EXPECT_EQ(effect->GetNumberOfInputChannels(), 2);  // the buses stay stereo
    const auto input = Noise(2, 512, 3);
    // Exact equality, without tolerance: at the default settings the very first block must already
    // equal the input sample for sample.
    EXPECT_EQ(Apply(*effect, input), input);

    struct Case {
        int preset;
        float pan, width;  // plain values the preset gives
    };
    for (const Case c : {Case{1, -100.0f, 300.0f}, Case{2, 100.0f, 300.0f}, Case{4, 0.0f, 50.0f}, Case{6, 0.0f, 300.0f}}) {
        effect->SetFactoryPreset(c.preset);
        EXPECT_NEAR(effect->GetDSP().GetParameter(0), c.pan, 1e-3f);
        EXPECT_NEAR(effect->GetDSP().GetParameter(1), c.width, 1e-3f);
        // Output from this block is thrown away because its gains are still moving; the law below
        // holds only once they have settled.
        Apply(*effect, input);  // the glide to the new gains
        const auto out = Apply(*effect, input);
        // Pan maps to a quarter circle: -100 gives 0, 0 gives pi/4 and 100 gives pi/2. The sqrt(2)
        // factor below makes both mid gains 1 in the centre, while hard left gives 1.414 and 0.
        const double t = (c.pan / 100.0 + 1.0) * M_PI / 4.0;
        for (std::size_t i = 0; i < 512; i += 37) {
            const double mid = (input[0][i] + input[1][i]) / 2.0, side = (input[0][i] - input[1][i]) / 2.0;
            // Width scales the side signal alone. With pan 0, width 50 and inputs 0.4 and 0.2, mid
            // is 0.3 and side 0.1, so the outputs are 0.35 and 0.25.
            EXPECT_NEAR(out[0][i], std::sqrt(2.0) * std::cos(t) * mid + c.width / 100.0 * side, 1e-5);
            EXPECT_NEAR(out[1][i], std::sqrt(2.0) * std::sin(t) * mid - c.width / 100.0 * side, 1e-5);
        }
    }
}

// First-order encoding of a unit source in direction d: W = 1/sqrt(2), X, Y, Z = d.
std::vector<std::vector<float>> Encode(const double d[3], std::size_t frames)
{
    std::vector<std::vector<float>> planes(4, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        const float s = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        // W does not depend on the direction, so a rotation has to leave this plane unchanged.
        planes[0][i] = s * static_cast<float>(M_SQRT1_2);
        for (int k = 0; k < 3; ++k) planes[static_cast<std::size_t>(k + 1)][i] = s * static_cast<float>(d[k]);
    }
    return planes;
}

// v turned by angle (radians) about the unit axis k, right-handed (Rodrigues' formula).
void TurnAbout(double v[3], const double k[3], double angle)
{
    // The dot and cross products are taken before the loop because it overwrites v in place.
    // Turning X by 90 degrees about Z has dot 0 and cross (0, 1, 0), so the result is Y.
    const double c = std::cos(angle), s = std::sin(angle), dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    const double cross[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
    for (int i = 0; i < 3; ++i) v[i] = v[i] * c + cross[i] * s + k[i] * dot * (1.0 - c);
}

TEST(AmbiPanner, RotatingAnEncodedSourceEncodesTheRotatedDirection)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    auto effect = std::make_shared<ambisonics::panner::AmbiPanner>();
    AudioFilterHost host;
    host.Attach(effect);
    // Stereo is requested on both sides, yet the effect is expected to settle on four-channel
    // B-format.
    effect->RequestIOConfiguration({zelmediatypes::CreateStereoChannelLayout()}, {zelmediatypes::CreateStereoChannelLayout()});
    EXPECT_EQ(effect->GetNumberOfInputChannels(), 4);
    EXPECT_EQ(effect->GetOutputBuses()[0].GetLayout(), zelmediatypes::CreateAmbisonicsBFormatChannelLayout());
    effect->Resume();

    std::mt19937 random(11);
    std::uniform_real_distribution<double> angle(-180.0, 180.0), unit(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        double d[3] = {unit(random), unit(random), unit(random)};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // The encoding assumes a unit source, so the random point from the cube is scaled to
        // length 1.
        for (double& v : d) v /= length;
        const float yaw = static_cast<float>(angle(random)), pitch = static_cast<float>(angle(random) / 2.0),
                    roll = static_cast<float>(angle(random));
        // Degrees map to the normalised range as (angle + 180) / 360, so 0 becomes 0.5 and 90
        // becomes 0.75.
        effect->SetParameter(0, (yaw + 180.0f) / 360.0f);
        effect->SetParameter(1, (pitch + 180.0f) / 360.0f);
        effect->SetParameter(2, (roll + 180.0f) / 360.0f);
        // One thread plays both roles here, so the pending messages of each are run by hand before
        // the next block is processed.
        host.RunProcessThreadMessages();
        host.RunMainThreadMessages();
        const auto input = Encode(d, 256);
        Apply(*effect, input);  // the glide
        const auto out = Apply(*effect, input);
        // The direction turned right-handedly by roll about X, then pitch about Y, then yaw
        // about Z, one axis at a time (the angles as the parameters hold them).
        const double radians = M_PI / 180.0;
        double rd[3] = {d[0], d[1], d[2]};
        const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
        // Rotations about different axes do not commute, so the order of these three calls is part
        // of what is tested. Reading the angles back from the effect keeps float rounding in the
        // normalised values out of the comparison.
        TurnAbout(rd, x, effect->GetDSPParameter(2) * radians);
        TurnAbout(rd, y, effect->GetDSPParameter(1) * radians);
        TurnAbout(rd, z, effect->GetDSPParameter(0) * radians);
        const auto expected = Encode(rd, 256);
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t i = 0; i < 256; ++i) ASSERT_NEAR(out[c][i], expected[c][i], 1e-5) << trial << " " << c;
    }
    // Quarter turns through the effect: yaw takes a source in front (X) to the left (Y), pitch
    // takes it down (-Z), roll takes a source on the left (Y) up (Z).
    struct Quarter {
        int parameter;
        double from[3], to[3];
    } quarters[] = {{0, {1, 0, 0}, {0, 1, 0}}, {1, {1, 0, 0}, {0, 0, -1}}, {2, {0, 1, 0}, {0, 0, 1}}};
    for (const auto& q : quarters) {
        // All three are set on every pass, which returns the axis turned in the previous pass to 0
        // degrees. The value 0.75 is 0.75 * 360 - 180 = 90 degrees.
        for (int i = 0; i < 3; ++i) effect->SetParameter(i, i == q.parameter ? 0.75f : 0.5f);
        host.RunProcessThreadMessages();
        host.RunMainThreadMessages();
        const auto input = Encode(q.from, 256);
        Apply(*effect, input);
        const auto out = Apply(*effect, input);
        const auto expected = Encode(q.to, 256);
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t i = 0; i < 256; ++i) ASSERT_NEAR(out[c][i], expected[c][i], 1e-5) << q.parameter << " " << c;
    }
}

TEST(AmbiPanner, ZeroRotationIsTransparentAndChunksAreItsOwn)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    auto effect = std::make_shared<ambisonics::panner::AmbiPanner>();
    effect->RequestIOConfiguration({}, {});
    effect->Resume();
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(effect->GetDSPParameter(i), 0.0f);
    const auto input = Noise(4, 300, 5);
    EXPECT_EQ(Apply(*effect, input), input);

    PresetData saved;
    ASSERT_TRUE(effect->SaveChunkData(saved));
    // Fixed-size copies below: no heap, which GCC's null-dereference check at -O1 mistrusts.
    const std::array<std::uint8_t, 28> golden = {0xFF, 0x24, 0x57, 0x0B, 0x46, 0x0D, 0x61, 0x5F, 3, 0, 0, 0, 1, 0,
                                                 0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(saved.GetChunkData().begin(), saved.GetChunkData().end()),
              std::vector<std::uint8_t>(golden.begin(), golden.end()));
    // Set in degrees and read back at once, without the normalised range or a host's messages in
    // between.
    effect->SetDSPParameter(1, -90.0f);
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(1), -90.0f);

    const auto load = [&](const auto& bytes) {
        PresetData data;
        data.SetPresetType(PresetData::kChunk);
        data.SetChunkData(bytes.data(), bytes.size());
        return effect->LoadChunkData(data);
    };
    auto chunk = golden;
    // Offset 19 is the top byte of the first little-endian float, and 0x42000000 is 32.0.
    chunk[16 + 3] = 0x42;  // yaw 32 degrees
    EXPECT_TRUE(load(chunk));
    EXPECT_FLOAT_EQ(effect->GetDSPParameter(0), 32.0f);
    // Each altered chunk starts again from the accepted bytes and differs in one respect, so a
    // refusal has a single cause.
    auto bad = golden;
    bad[8] = 4;  // count 4
    EXPECT_FALSE(load(bad));
    bad = golden;
    bad[12] = 2;  // version 2
    EXPECT_FALSE(load(bad));
    bad = golden;
    bad[12] = 0;  // version 0 is read
    EXPECT_TRUE(load(bad));
    EXPECT_FALSE(load(std::vector<std::uint8_t>(golden.begin(), golden.end() - 1)));  // short
    bad = golden;
    bad[0] ^= 1;  // another effect's signature
    EXPECT_FALSE(load(bad));
}

}  // namespace
}  // namespace zelaudiofilters
