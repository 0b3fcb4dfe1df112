/*
 * Drives the gate and the expander mode of AutoGateDSP with constant levels and checks the settled
 * gain, the reported state and the look-ahead delay. The constructor's last argument selects the
 * mode: false for the gate, true for the expander.
 */
#include "zelaudiodsp/dynamics/AutoGateDSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace dsp::dynamics {
namespace {

// Works in place on its own copy of a mono signal, so the caller's input stays intact. The last
// block is shorter when the length is not a multiple of block.
std::vector<float> Process(AutoGateDSP& g, std::vector<float> x, unsigned block = 128)
{
    for (std::size_t done = 0; done < x.size();) {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(block, x.size() - done));
        float* p[1] = {x.data() + done};
        g.Process(n, p, p, {});
        done += n;
    }
    return x;
}

TEST(AutoGateDSPTest, GateOpensAheadOfTheSignalAndClosesAfterHoldAndRelease)
{
    AutoGateDSP gate(48000.0, zelmediatypes::CreateMonoChannelLayout(), 8192, false);
    // 48 samples are 1 ms at 48 kHz. The output lags by this much, hence the + 48 in the indices
    // below.
    ASSERT_EQ(gate.GetLatency(), 48u);
    gate.SetThreshold(-20.0f);
    gate.SetAttack(0.0f);
    gate.SetHold(10.0f);
    gate.SetRelease(5.0f);
    gate.SetRMSDetection(false);
    std::vector<float> x(48000, 0.0f);
    for (std::size_t i = 10000; i < 20000; ++i) x[i] = 0.5f;
    for (std::size_t i = 30000; i < 48000; ++i) x[i] = 0.01f;  // -40 dB, below the threshold
    const auto y = Process(gate, x);
    EXPECT_EQ(y[10000 + 48], 0.5f) << "open at the first loud sample, thanks to the look-ahead";
    EXPECT_EQ(y[19999 + 48], 0.5f);
    EXPECT_EQ(gate.GetState(), kAutoGateStateClosed);
    // The input here is 0.01, not silence, so an exact zero shows that the gate mutes it.
    EXPECT_EQ(y[47999], 0.0f) << "closed on the quiet part";
}

TEST(AutoGateDSPTest, ExpanderLowersQuietLevelsByTheRatio)
{
    AutoGateDSP expander(44100.0, zelmediatypes::CreateStereoChannelLayout(), 8192, true);
    expander.SetThreshold(-20.0f);
    expander.SetRatio(2.0f);
    expander.SetAttack(10.0f);
    expander.SetRelease(10.0f);
    expander.EnableGainReductionMeasurement(true);
    std::vector<float> l(44100, 0.01f), r(44100, 0.0f);  // -40 dB: 20 dB below the threshold
    float* p[2] = {l.data(), r.data()};
    for (std::size_t done = 0; done < l.size(); done += 441) {
        float* q[2] = {p[0] + done, p[1] + done};
        expander.Process(441, q, q, {});
    }
    // At ratio 2, 20 dB below the threshold becomes 40 dB below, so -40 dB leaves at -60 dB.
    EXPECT_NEAR(20.0 * std::log10(l.back() / 0.01), -20.0, 0.05);
    EXPECT_NEAR(expander.GetGainReduction(), 20.0f, 0.05f);
    EXPECT_EQ(expander.GetState(), kAutoGateStateNone);
}

}  // namespace
}  // namespace dsp::dynamics
