/*
 * Runs ClickReduction over synthetic audio and compares the result with the input shifted by
 * GetSystemDelay(). Clean builds the material, Repair pushes it through in uneven blocks, and the
 * tests ask for exact equality where nothing should be repaired and for a large drop in error
 * energy where clicks were added. The generators have fixed seeds, so a failure repeats from run
 * to run. The processor keeps state between Repair calls, which the reset test relies on.
 */
#include "zelaudiodsp/clickreduction/ClickReduction.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cmath>
#include <random>
#include <vector>

namespace {

using dsp::clickreduction::ClickReduction;

// Music-like material: three partials and a little noise, faded in over 10 ms (a jump out
// of digital silence is itself a click).
std::vector<float> Clean(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / 44100.0;
        x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 1330 * t + 1.0) +
                                  0.05 * std::sin(2 * M_PI * 4100 * t + 2.0)) + noise(rng);
        x[i] *= static_cast<float>(std::min(1.0, double(i) / 441.0));
    }
    return x;
}

// Takes x by value, so the caller's signal survives the in-place processing and can be compared
// with the returned copy. The block sizes cycle and include a single frame, so state has to carry
// correctly over block edges.
std::vector<std::vector<float>> Repair(ClickReduction& cr, std::vector<std::vector<float>> x)
{
    const std::size_t sizes[] = {512, 1, 1000, 37};
    std::size_t done = 0;
    for (std::size_t i = 0; done < x[0].size(); ++i) {
        const std::size_t n = std::min(sizes[i % 4], x[0].size() - done);
        std::vector<float*> p;
        for (auto& c : x) p.push_back(c.data() + done);
        cr.ProcessInPlace(static_cast<unsigned>(n), p.data());
        done += n;
    }
    return x;
}

TEST(ClickReduction, CleanAudioIsOnlyDelayed)
{
    boost::intrusive_ptr<ClickReduction> cr(new ClickReduction(8192, 44100.0f, zelmediatypes::CreateStereoChannelLayout()));
    const std::size_t delay = cr->GetSystemDelay();
    EXPECT_EQ(delay, 512u);
    const std::vector<std::vector<float>> in = {Clean(44100, 1), Clean(44100, 2)};
    const auto out = Repair(*cr, in);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in[c].size(); ++i)
            ASSERT_EQ(out[c][i], i >= delay ? in[c][i - delay] : 0.0f) << "channel " << c << " frame " << i;
    EXPECT_EQ(cr->GetRepairedClickCount(), 0u);
}

TEST(ClickReduction, SyntheticClicksAreReducedByAtLeast20dB)
{
    boost::intrusive_ptr<ClickReduction> cr(new ClickReduction(8192, 44100.0f, zelmediatypes::CreateMonoChannelLayout()));
    const std::size_t delay = cr->GetSystemDelay();
    const std::vector<float> clean = Clean(44100, 3);
    std::vector<float> clicky = clean;
    std::mt19937 rng(9);
    std::uniform_int_distribution<std::size_t> where(2000, 42000);
    std::uniform_int_distribution<int> width(1, 6);
    std::size_t clicks = 0;
    // The highest start is 42000 and the widest click 6 samples, so the writes stay inside the
    // 44100 frames. Heights alternate in sign and fall by a tenth of the height per sample: 0.6,
    // 0.54, 0.48 and so on.
    for (std::size_t k = 0; k < 30; ++k, ++clicks) {
        const std::size_t at = where(rng);
        const float height = (k % 2 ? 0.6f : -0.5f);
        const int w = width(rng);
        for (int i = 0; i < w; ++i) clicky[at + static_cast<std::size_t>(i)] += height * (1.0f - 0.1f * float(i));
    }
    const auto out = Repair(*cr, {clicky});
    double before = 0.0, after = 0.0;
    // Both errors are taken against the clean signal: the clicky input at i - delay and the output
    // at i describe the same moment.
    for (std::size_t i = delay; i < clean.size(); ++i) {
        const double e0 = double(clicky[i - delay]) - clean[i - delay];
        const double e1 = double(out[0][i]) - clean[i - delay];
        before += e0 * e0;
        after += e1 * e1;
    }
    EXPECT_GT(cr->GetRepairedClickCount(), 20u);
    // 20 dB means that the remaining error energy is under a hundredth of what the clicks added.
    EXPECT_GT(10.0 * std::log10(before / after), 20.0);
}

TEST(ClickReduction, SilenceAndResetGiveZeros)
{
    boost::intrusive_ptr<ClickReduction> cr(new ClickReduction(8192, 44100.0f, zelmediatypes::CreateMonoChannelLayout()));
    auto out = Repair(*cr, {std::vector<float>(3000, 0.0f)});
    for (float v : out[0]) ASSERT_EQ(v, 0.0f);
    // The output is dropped; the call is there to leave 0.5 samples inside the delay before the
    // reset.
    Repair(*cr, {std::vector<float>(700, 0.5f)});
    cr->Reset();
    // 512 frames is exactly the system delay, so none of the 0.25 input can appear yet and a
    // nonzero value would come from before the reset.
    out = Repair(*cr, {std::vector<float>(512, 0.25f)});
    for (float v : out[0]) ASSERT_EQ(v, 0.0f) << "reset forgets what was in flight";
}

// Samples near the float range (a low tone, whose predictor has large coefficients):
// finite output, the input delayed away from the one click.
TEST(ClickReduction, HugeSamplesGiveFiniteOutput)
{
    boost::intrusive_ptr<ClickReduction> cr(new ClickReduction(8192, 44100.0f, zelmediatypes::CreateMonoChannelLayout()));
    std::vector<float> in = Clean(8000, 7);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(3e38 * std::sin(2 * M_PI * 60.0 * double(i) / 44100.0)) + 1e33f * in[i];
    // The tone is near 1.5e38 here, so the step down to -3.4e38 is about 4.9e38, more than a float
    // can hold, although both samples are finite.
    in[3000] = -3.4e38f;
    const auto out = Repair(*cr, {in});
    for (std::size_t i = 512; i < in.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[0][i])) << "frame " << i;
        // The click at 3000 comes out at 3000 + 512 = 3512. Within 64 frames of it the output may
        // differ from the input but must still be finite.
        if (i < 3512 - 64 || i > 3512 + 64) {
            ASSERT_EQ(out[0][i], in[i - 512]) << "frame " << i;
        }
    }
    EXPECT_LE(cr->GetRepairedClickCount(), 1u);
}

// Channels are analysed side by side (their predictors two at a time): each must come out as
// it does alone, whichever neighbour it is paired with, silent (no predictor) or with clicks.
TEST(ClickReduction, ChannelsComeOutAsAlone)
{
    std::vector<float> clicky = Clean(20000, 4);
    // Clicks start at 1500 and repeat every 2100 frames up to 18300, nine in each clicky channel.
    for (std::size_t at = 1500; at + 4 < clicky.size(); at += 2100)
        for (std::size_t i = 0; i < 1 + at % 4; ++i) clicky[at + i] += (i % 2 ? -0.7f : 0.8f);
    // The order puts silence beside clicks, clicks beside clicks and clicks beside clean audio;
    // with five channels, pairing by twos leaves one over.
    const std::vector<std::vector<float>> in = {std::vector<float>(20000, 0.0f), clicky, clicky, Clean(20000, 5),
                                                Clean(20000, 6)};
    boost::intrusive_ptr<ClickReduction> all(
        new ClickReduction(8192, 44100.0f, zelmediatypes::CreateMultichannelLayout(in.size())));
    const auto together = Repair(*all, in);
    std::size_t repaired = 0;
    for (std::size_t c = 0; c < in.size(); ++c) {
        boost::intrusive_ptr<ClickReduction> one(new ClickReduction(8192, 44100.0f, zelmediatypes::CreateMonoChannelLayout()));
        // A fresh mono instance per channel gives the reference, and the comparison is bit-strict
        // in effect: no tolerance is allowed for side-by-side analysis.
        EXPECT_EQ(Repair(*one, {in[c]})[0], together[c]) << "channel " << c;
        repaired += one->GetRepairedClickCount();
    }
    EXPECT_GT(repaired, 5u);
    EXPECT_EQ(all->GetRepairedClickCount(), repaired);
}

}  // namespace
