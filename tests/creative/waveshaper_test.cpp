#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilters/creative/WaveShaper.h"

namespace zelaudiofilters::waveshaper {
namespace {

constexpr int kTable = 4096;

WaveShaper MakeShaper(int channels = 1)
{
    return WaveShaper(44100.0f, channels, kTable, 100, 250);
}

std::vector<float> Shape(WaveShaper& shaper, std::vector<float> in, SilenceFlags flags = SilenceFlags())
{
    std::vector<float> out(in.size());
    float* i = in.data();
    float* o = out.data();
    SilenceFlags outFlags;
    shaper.Process(&i, &o, int(in.size()), flags, outFlags);
    EXPECT_EQ(outFlags, flags);
    return out;
}

std::vector<float> Ramp()
{
    std::vector<float> v;
    for (int i = -2000; i <= 2000; ++i) v.push_back(float(i) / 2000.0f);
    for (float x : {1e-7f, -1e-7f, 3e-5f, -3e-5f, 0.999f, -0.999f}) v.push_back(x);
    return v;
}

// Installs tables computed from the two curves with the shaper's own computation.
void InstallCurves(WaveShaper& shaper, const std::vector<float>& positive, const std::vector<float>& negative,
                   float smoothing, float decibels)
{
    zel::Vector<float> p(kTable, 0.0f), n(kTable, 0.0f);
    ASSERT_TRUE(shaper.ComputeTable(unsigned(positive.size() / 2), positive.data(), p, smoothing, decibels));
    ASSERT_TRUE(shaper.ComputeTable(unsigned(negative.size() / 2), negative.data(), n, smoothing, decibels));
    shaper.SetTables(p, smoothing, n, smoothing);
}

TEST(WaveShaper, FreshShaperIsTheIdentityOnBothPathsAndBothScales)
{
    for (bool linear : {false, true}) {
        for (float timeSmoothing : {0.0f, 40.0f, 100.0f}) {
            auto shaper = MakeShaper();
            if (linear) {
                shaper.SetLinearScale(true);
                InstallCurves(shaper, {0, 250, 250, 0}, {0, 250, 250, 0}, 0.0f, -60.0f);
            }
            shaper.SetTimeSmoothingPercent(timeSmoothing);
            const auto in = Ramp();
            const auto out = Shape(shaper, in);
            for (std::size_t i = 0; i < in.size(); ++i)
                ASSERT_NEAR(out[i], in[i], 1e-6) << "linear " << linear << " smoothing " << timeSmoothing << " x " << in[i];
        }
    }
    auto shaper = MakeShaper();
    for (int i = 0; i < kTable; i += 97) EXPECT_NEAR(shaper.GetPositiveTable()[i], float(i) / kTable, 1e-6);
    EXPECT_EQ(shaper.GetPositiveTable()[0], 0.0f);
    EXPECT_EQ(shaper.GetNegativeTable()[0], 0.0f);
}

TEST(WaveShaper, LookupEndsAndUnusualSamples)
{
    auto shaper = MakeShaper();
    zel::Vector<float> table(kTable);
    for (int i = 0; i < kTable; ++i) table[i] = float(i % 7) * 0.01f + 0.5f;  // a table with its own end slope
    shaper.SetTables(table, 0.0f, table, 0.0f);
    const float t4094 = table[4094], t4095 = table[4095];
    const auto out = Shape(shaper, {0.0f, 1.0f, -1.0f, 1e30f, NAN, INFINITY, -INFINITY});
    EXPECT_EQ(out[0], table[0]);  // exactly 0 takes the positive path
    EXPECT_FLOAT_EQ(out[1], t4094 + 2.0f * (t4095 - t4094));
    EXPECT_FLOAT_EQ(out[2], -(t4094 + 2.0f * (t4095 - t4094)));
    EXPECT_TRUE(std::isfinite(out[3]));  // huge samples extend the last segment
    EXPECT_TRUE(std::isnan(out[4]));
    EXPECT_FALSE(std::isfinite(out[5]));
    EXPECT_FALSE(std::isfinite(out[6]));

    // The smoothed path gives NaN for the NaN sample but recovers at once.
    auto smooth = MakeShaper();
    smooth.SetTimeSmoothingPercent(50.0f);
    const auto after = Shape(smooth, {0.5f, NAN, INFINITY, 0.25f, -0.25f});
    EXPECT_TRUE(std::isnan(after[1]));
    EXPECT_NEAR(after[3], 0.25f, 1e-6);
    EXPECT_NEAR(after[4], -0.25f, 1e-6);
}

TEST(WaveShaper, ConversionsRoundTripOnBothScales)
{
    auto shaper = MakeShaper();
    EXPECT_FLOAT_EQ(shaper.ConvertXtoDB(0.0f, -60.0f), -60.0f);
    EXPECT_FLOAT_EQ(shaper.ConvertXtoDB(250.0f, -60.0f), 0.0f);
    EXPECT_FLOAT_EQ(shaper.ConvertYtoDB(0.0f, -60.0f), 0.0f);
    EXPECT_FLOAT_EQ(shaper.ConvertYtoDB(250.0f, -60.0f), -60.0f);
    for (bool linear : {false, true}) {
        shaper.SetLinearScale(linear);
        for (float d : {-120.0f, -60.0f, -30.0f}) {
            for (float v = 0.0f; v <= 250.0f; v += 12.5f) {
                EXPECT_NEAR(shaper.ConvertDBtoX(shaper.ConvertXtoDB(v, d), d), v, 2e-3) << linear << " " << d;
                EXPECT_NEAR(shaper.ConvertDBtoY(shaper.ConvertYtoDB(v, d), d), v, 2e-3) << linear << " " << d;
            }
        }
    }
    // On the linear scale the grid's midpoint is the amplitude midpoint.
    shaper.SetLinearScale(true);
    const float e = std::pow(10.0f, -3.0f);
    EXPECT_NEAR(std::pow(10.0f, shaper.ConvertXtoDB(125.0f, -60.0f) / 20.0f), 0.5f * (1.0f - e) + e, 1e-6);
}

TEST(WaveShaper, ControlPointsAreSanitisedAndTested)
{
    auto shaper = MakeShaper();
    const auto before = shaper.GetUserControlPointArray();
    shaper.SetUserControlPoints(zel::Vector<float>(399, 5.0f));
    EXPECT_EQ(shaper.GetUserControlPointArray(), before);

    zel::Vector<float> points(400, -1.0f);
    const float positive[] = {0, 250, 40, -0.5f, 90, 300, 250, 0};
    const float negative[] = {0, 250, 250, -2.0f};
    std::copy(std::begin(positive), std::end(positive), points.begin());
    std::copy(std::begin(negative), std::end(negative), points.begin() + 200);
    shaper.SetUserControlPoints(points);
    const auto& stored = shaper.GetUserControlPointArray();
    struct Case {
        std::size_t index;
        float expected;
    };
    for (const Case& c : {Case{3, 0.0f}, {4, 90.0f}, {5, 250.0f}, {8, -1.0f}, {203, -2.0f}, {204, -1.0f}})
        EXPECT_EQ(stored[c.index], c.expected) << c.index;

    zel::Vector<float> p, n;
    shaper.GetUserControlPoints(p, n);
    EXPECT_EQ(p, (zel::Vector<float>{0, 250, 40, 0, 90, 250, 250, 0}));
    EXPECT_TRUE(n.empty());  // y = -2 is off the grid

    // The test itself: each row is one curve, terminated unless it fills all 100 pairs.
    struct TestCase {
        std::vector<float> curve;
        unsigned expected;
    };
    std::vector<float> full;
    for (int i = 0; i < 100; ++i) full.insert(full.end(), {float(i) * 250.0f / 99.0f, 250.0f - float(i) * 250.0f / 99.0f});
    full[198] = 250.0f;
    const TestCase cases[] = {
        {{0, 250, 250, 0, -1}, 2},
        {{0, 250, 100, 20, 250, 0, -1}, 3},
        {full, 100},
        {{0, 250, -1}, 0},               // a single point
        {{5, 250, 250, 0, -1}, 0},       // does not start at 0
        {{0, 250, 249, 0, -1}, 0},       // does not end at the range
        {{0, 250, 100, 0, 100, 5, 250, 0, -1}, 0},  // x not strictly rising
        {{0, 250, NAN, 0, 250, 0, -1}, 0},          // NaN ends the list early
        {{0, 250, 120, 251, 250, 0, -1}, 0},        // y off the grid
    };
    for (const auto& c : cases) {
        std::vector<float> half(200, -1.0f);
        std::copy(c.curve.begin(), c.curve.end(), half.begin());
        unsigned count = 99;
        EXPECT_EQ(shaper.CheckControlPoints(half.data(), count), c.expected != 0);
        EXPECT_EQ(count, c.expected);
    }
}

TEST(WaveShaper, ExtraParamBytesRoundTripAndRepairBadHalves)
{
    auto shaper = MakeShaper();
    EXPECT_EQ(shaper.GetNumExtraParamBytes(), 1600u);
    std::vector<std::uint8_t> bytes(1600, 0xAB);
    shaper.GetExtraParamBytes(1599, bytes.data());
    EXPECT_EQ(bytes[0], 0xAB);
    shaper.GetExtraParamBytes(1600, bytes.data());
    EXPECT_EQ(std::memcmp(bytes.data(), shaper.GetUserControlPointArray().data(), 1600), 0);

    zel::Vector<float> p{1, 2}, n{3, 4};
    EXPECT_FALSE(shaper.GetControlPointsFromExtraParamBytes(1599, bytes.data(), p, n));
    EXPECT_EQ(p, (zel::Vector<float>{1, 2}));
    EXPECT_EQ(n, (zel::Vector<float>{3, 4}));

    std::vector<float> block(400, -1.0f);
    const float bad[] = {10, 250, 250, 0};
    const float good[] = {0, 250, 21, 140, 250, 0};
    std::copy(std::begin(bad), std::end(bad), block.begin());
    std::copy(std::begin(good), std::end(good), block.begin() + 200);
    EXPECT_TRUE(shaper.GetControlPointsFromExtraParamBytes(1600, reinterpret_cast<const std::uint8_t*>(block.data()), p, n));
    EXPECT_EQ(p, (zel::Vector<float>{0, 250, 250, 0}));
    EXPECT_EQ(n, (zel::Vector<float>(std::begin(good), std::end(good))));
}

TEST(WaveShaper, ComputeTableRefusesCurvesItCannotRender)
{
    auto shaper = MakeShaper();
    const std::vector<std::vector<float>> refused = {
        {0, 250},                       // one point
        {0, 250, 100, 20, 90, 10, 250, 0},  // x falls
        {0, 250, 100, 20, 250, 1e9f},   // off the grid
        {0, 250, NAN, 20, 250, 0},
        {0, 250, 0.1f, 0},              // too narrow to render
    };
    for (const auto& curve : refused) {
        zel::Vector<float> table(kTable, 7.0f);
        EXPECT_FALSE(shaper.ComputeTable(unsigned(curve.size() / 2), curve.data(), table, 0.0f, -60.0f));
        EXPECT_EQ(table, zel::Vector<float>(kTable, 7.0f));
    }
    const float line[] = {0, 250, 250, 0};
    zel::Vector<float> shortTable(kTable - 1, 7.0f);
    EXPECT_FALSE(shaper.ComputeTable(2, line, shortTable, 0.0f, -60.0f));
    zel::Vector<float> table(kTable, 7.0f);
    EXPECT_FALSE(shaper.ComputeTable(2, line, table, 0.0f, NAN));
    EXPECT_TRUE(shaper.ComputeTable(2, line, table, 0.0f, -60.0f));
}

TEST(WaveShaper, CurveShapesTheSignal)
{
    // Maximum Pain: everything above the floor goes to full scale.
    auto shaper = MakeShaper();
    InstallCurves(shaper, {0, 250, 1, 0, 51, 0, 250, 0}, {0, 250, 1, 0, 51, 0, 250, 0}, 0.0f, -120.0f);
    const auto out = Shape(shaper, {0.01f, 0.5f, -0.2f});
    EXPECT_NEAR(out[0], 1.0f, 1e-4);
    EXPECT_NEAR(out[1], 1.0f, 1e-4);
    EXPECT_NEAR(out[2], -1.0f, 1e-4);

    // A curve through (125, 125) on the decibel grid maps -30 dB to -30 dB, and a curve
    // through (125, 62.5) lifts -30 dB to -15 dB (d = -60).
    auto lift = MakeShaper();
    InstallCurves(lift, {0, 250, 125, 62.5f, 250, 0}, {0, 250, 250, 0}, 0.0f, -60.0f);
    const float in = std::pow(10.0f, -30.0f / 20.0f);
    const auto lifted = Shape(lift, {in, -in});
    EXPECT_NEAR(20.0f * std::log10(lifted[0]), -15.0f, 0.05);  // a corner, within one table step
    EXPECT_NEAR(20.0f * std::log10(-lifted[1]), -30.0f, 0.01);
}

TEST(WaveShaper, ExtensionBelowTheRangeStaysWithinTheCurvesOutput)
{
    // A jump from -30 dB to 0 dB just above the floor of a -30 dB range: extending that
    // near-vertical segment below the floor would give entries of about -22, that is output
    // at +27 dBFS of the wrong sign for quiet input.
    auto shaper = MakeShaper();
    const float jump[] = {0, 250, 1, 0, 250, 0};
    zel::Vector<float> table(kTable, 0.0f);
    ASSERT_TRUE(shaper.ComputeTable(3, jump, table, 11.9f, -30.0f));
    EXPECT_EQ(*std::min_element(table.begin(), table.end()), 0.0f);
    EXPECT_LE(*std::max_element(table.begin(), table.end()), 1.0f);
    EXPECT_NEAR(table[kTable / 2], 1.0f, 1e-3f);  // above the floor the curve is full scale
    shaper.SetTables(table, 11.9f, table, 11.9f);
    for (float v : Shape(shaper, {1e-3f, -1e-3f, 1e-5f, -1e-5f})) EXPECT_LE(std::fabs(v), 1e-3f);
}

// The smoothed path frame by frame as written out plainly, against the shaper's chunked and
// vectorised one: the same bits on levels from -140 to +6 dBFS, a length that leaves a tail,
// and a NaN and an infinity on the way.
TEST(WaveShaper, SmoothedPathMatchesTheFormulaBitForBit)
{
    auto shaper = MakeShaper();
    InstallCurves(shaper, {0, 250, 106, 26, 250, 0}, {0, 250, 21, 140, 250, 0}, 30.0f, -61.1f);
    shaper.SetTimeSmoothingPercent(80.2f);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> level(-140.0f, 6.0f), sign(-1.0f, 1.0f);
    std::vector<float> in(1003);
    for (float& v : in) v = std::copysign(std::pow(10.0f, level(random) / 20.0f), sign(random));
    in[300] = NAN;
    in[611] = INFINITY;
    const auto out = Shape(shaper, in);

    float limit = 0.0f;
    for (const auto* t : {&shaper.GetPositiveTable(), &shaper.GetNegativeTable()})
        for (float v : *t) limit = std::max(limit, v);
    limit *= 2.0f;
    const float t = 80.2f * 0.001f;
    const float k = 1.0f - std::exp(-1.0f / (t * t * 44100.0f));
    float S = 0, P = 0, N = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float x = in[i], floor = 0.1f * std::fabs(x);
        S = S + (x - S) * k;
        if (std::fabs(S) < 1e-12f) S = 0.0f;
        P = P + (std::max(x, 0.0f) - P) * k;
        if (P < floor) P = floor;
        if (P < 1e-12f) P = 0.0f;
        N = N + (std::min(x, 0.0f) - N) * k;
        if (N > -floor) N = -floor;
        if (N > -1e-12f) N = 0.0f;
        const float gP = (shaper.Lookup(shaper.GetPositiveTable(), P) + 1e-6f) / (P + 1e-6f);
        const float gN = (shaper.Lookup(shaper.GetNegativeTable(), -N) + 1e-6f) / (1e-6f - N);
        const float gain = (S - N + 5e-7f) * (gP - gN) / (P - N + 1e-6f) + gN;
        const float expected = std::clamp(gain * x, -limit, limit);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(out[i])) << i;
        else
            EXPECT_EQ(out[i], expected) << i << " " << x;
        if (!std::isfinite(S + P + N)) S = P = N = 0.0f;
    }
}

TEST(WaveShaper, TimeSmoothingHasNoPoleOnTheNegativeSide)
{
    // Tape Drive's curves lift low levels a lot, so the negative-side gain near an envelope of
    // -1e-6 is far from 1: the old expression's denominator vanished there and turned a
    // -100 to -120 dBFS floor into full-scale spikes.
    auto shaper = MakeShaper();
    InstallCurves(shaper, {0, 250, 106, 26, 250, 0}, {0, 250, 21, 140, 250, 0}, 30.0f, -61.1f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> amplitude(0.5e-6f, 2e-5f);
    std::vector<float> in(20000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i % 2 ? -1.0f : 1.0f) * amplitude(random);
    for (std::size_t i = 0; i < 200; ++i) in[i * 50] = -1e-5f;  // envelope exactly at -1e-6
    for (float smoothing : {0.5f, 5.0f, 100.0f}) {
        shaper.Reset();
        shaper.SetTimeSmoothingPercent(smoothing);
        const auto out = Shape(shaper, in);
        const float peak = std::accumulate(out.begin(), out.end(), 0.0f,
                                           [](float m, float v) { return std::isfinite(v) ? std::max(m, std::fabs(v)) : INFINITY; });
        EXPECT_LT(peak, 0.05f) << smoothing;
    }
    // The curve really is not the identity at these levels.
    shaper.SetTimeSmoothingPercent(0.0f);
    EXPECT_GT(std::fabs(Shape(shaper, {-0.01f})[0]), 0.05f);
}

TEST(WaveShaper, MetersHoldPeaksUntilRead)
{
    auto shaper = MakeShaper();
    Shape(shaper, {0.1f, 0.8f, -0.5f, 0.2f, -0.1f});
    float up = 0, down = 0;
    shaper.GetLevels(up, down);
    EXPECT_FLOAT_EQ(up, 0.8f);
    EXPECT_FLOAT_EQ(down, 0.5f);
    // The hold restarts from the decayed followers: the next reading is their values.
    float up2 = 0, down2 = 0;
    shaper.GetLevels(up2, down2);
    EXPECT_LT(up2, 0.8f);
    EXPECT_GT(up2, 0.79f);
    float up3 = 0, down3 = 0;
    shaper.GetLevels(up3, down3);
    EXPECT_EQ(up3, up2);
    EXPECT_EQ(down3, down2);
    shaper.Reset();
    EXPECT_EQ(shaper.GetUpLevel(), 0.0f);
    EXPECT_EQ(shaper.GetDownLevel(), 0.0f);
}

TEST(WaveShaper, SilentChannelIsZeroedAndKeepsItsSmoothingState)
{
    std::vector<float> a(256), b(256);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = 0.5f * std::sin(0.05f * float(i));
        b[i] = 0.3f * std::cos(0.03f * float(i));
    }
    auto reference = MakeShaper(2);
    auto flagged = MakeShaper(2);
    for (auto* s : {&reference, &flagged}) {
        s->SetTimeSmoothingPercent(60.0f);
        InstallCurves(*s, {0, 250, 106, 26, 250, 0}, {0, 250, 21, 140, 250, 0}, 0.0f, -61.1f);
    }
    auto run = [](WaveShaper& s, std::vector<float> left, std::vector<float> right, SilenceFlags flags) {
        std::vector<float> outL(left.size(), 9.0f), outR(right.size(), 9.0f);
        float* in[] = {left.data(), right.data()};
        float* out[] = {outL.data(), outR.data()};
        SilenceFlags outFlags;
        s.Process(in, out, int(left.size()), flags, outFlags);
        return std::pair(outL, outR);
    };
    run(reference, a, b, SilenceFlags());
    run(flagged, a, b, SilenceFlags());
    const auto silent = run(flagged, a, b, SilenceFlags(1u));
    EXPECT_EQ(silent.first, std::vector<float>(a.size(), 0.0f));
    const auto expected = run(reference, b, a, SilenceFlags());
    const auto actual = run(flagged, b, a, SilenceFlags());
    EXPECT_EQ(actual.first, expected.first);  // channel 0's state did not move while flagged

    // In place gives what separate buffers give.
    auto inPlace = MakeShaper(1);
    auto separate = MakeShaper(1);
    for (auto* s : {&inPlace, &separate}) InstallCurves(*s, {0, 250, 106, 26, 250, 0}, {0, 250, 21, 140, 250, 0}, 20.0f, -61.1f);
    std::vector<float> buffer = a;
    float* p = buffer.data();
    SilenceFlags outFlags;
    inPlace.Process(&p, &p, int(buffer.size()), SilenceFlags(), outFlags);
    EXPECT_EQ(buffer, Shape(separate, a));
}

}  // namespace
}  // namespace zelaudiofilters::waveshaper
