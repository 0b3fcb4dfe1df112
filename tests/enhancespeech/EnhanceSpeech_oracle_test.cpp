// Enhance Speech through its host callbacks at 48 kHz against ffmpeg's FFT denoiser (afftdn)
// on the same noisy speech.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include "EnhanceSpeechRunSupport.h"
#include "restoration/RestorationOracle.h"

namespace zelaudiofilters::enhancespeech {
namespace {

namespace sig = dsp::speech::test;

// Both denoisers get the same noisy signal, and each is scored by how far it raises the SNR
// against the clean speech above that of the untreated mix. The seed comes from OracleSeed, so the
// fixed floor of 4 dB and the comparison have to hold for whichever noise it yields.
TEST(EnhanceSpeechOracle, CleansPinkNoiseAtLeastAsWellAsFfmpegAfftdn)
{
    ASSERT_GT(test::CleanSpeech().size(), 32000u) << "espeak-ng failed";
    const auto clean = test::AtRate(test::CleanSpeech(), 48000);
    const auto noisy =
        test::AtRate(sig::Mix(test::CleanSpeech(), sig::PinkNoise(test::CleanSpeech().size(), zelaudiofilters::testing::OracleSeed(5)), 5.0), 48000);
    test::Host host(48000.0f, noisy);
    ASSERT_EQ(host.Run(0, static_cast<std::int64_t>(noisy.size())), zel::result::kSuccess);
    ASSERT_EQ(host.output.size(), noisy.size());
    const double ours = sig::SnrDB(clean, host.output) - sig::SnrDB(clean, noisy);
    EXPECT_GE(ours, 4.0);
    for (const std::string graph : {"afftdn", "afftdn=nf=-30:tn=1"}) {
        auto theirs = restorationtest::Ffmpeg(noisy, 48000, graph);
        ASSERT_EQ(theirs.size(), noisy.size()) << graph;
        const std::size_t delay = restorationtest::DelayOf(theirs, noisy, 4800);
        // SNR compares sample by sample, so ffmpeg's delay has to go before scoring. A delay of
        // 1000 frames drops the first 1000 and leaves the result 1000 shorter, which is why the
        // clean reference is then cut to that length.
        theirs.erase(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(delay));
        const std::vector<float> reference(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(theirs.size()));
        const double gain = sig::SnrDB(reference, theirs) - sig::SnrDB(reference, noisy);
        EXPECT_GE(ours, gain) << graph << ": " << ours << " dB against " << gain << " dB";
    }
}

}  // namespace
}  // namespace zelaudiofilters::enhancespeech
