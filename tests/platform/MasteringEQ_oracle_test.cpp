// The equaliser core against sox's equalizer, bass and treble on the same settings.
#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include <boost/intrusive_ptr.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "zelaudiodsp/eq/ParametricEQ.h"
#include "zelaudiodsp/mastering/MasteringEQ.h"

namespace {

// The sox command spells out the same rate as text; the two have to change together, or the
// filters are compared at different frequencies.
constexpr float kRate = 44100.0f;

using zelaudiofilters::testing::TempDir;

// Writes bare floats in the machine's byte order with no header, which is what the raw f32 type on
// the sox command line reads.
void WriteRaw(const std::string& file, const std::vector<float>& data)
{
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
}

std::vector<float> ReadRaw(const std::string& file)
{
    // Opened at the end so that tellg gives the size in bytes; the seek back to 0 is needed before
    // reading.
    std::ifstream f(file, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(f.tellg());
    std::vector<float> data(bytes / sizeof(float));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
    return data;
}

// Runs sox on a mono f32 signal with the given effect and answers its output.
std::vector<float> Sox(const std::vector<float>& in, const std::string& effect)
{
    TempDir dir;
    const std::string a = dir.Path() + "/in.raw", b = dir.Path() + "/out.raw";
    WriteRaw(a, in);
    // -D turns off sox's dithering, which could otherwise add noise to the reference.
    const std::string cmd = "sox -D -t f32 -r 44100 -c 1 '" + a + "' -t f32 '" + b + "' " + effect + " 2>/dev/null";
    // A failed run answers an empty vector. The size check in each test then stops with a clear
    // message before anything is compared.
    if (std::system(cmd.c_str()) != 0) return {};
    return ReadRaw(b);
}

// Energy of the difference relative to the energy of the reference, in dB. The limit of -90 dB is
// an energy ratio of 1e-9, or about 0.00003 in amplitude. ours must be at least as long as ref,
// and ref must not be silent. The tiny addend keeps the logarithm finite on an exact match.
double ResidualDB(const std::vector<float>& ours, const std::vector<float>& ref)
{
    double e = 0.0, s = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        e += (double(ours[i]) - ref[i]) * (double(ours[i]) - ref[i]);
        s += double(ref[i]) * ref[i];
    }
    return 10.0 * std::log10(e / s + 1e-300);
}

// Noise covers the whole spectrum, so one run checks the full response. The peak of 0.2 leaves
// room for boosts: 6 dB roughly doubles it to 0.4, well below full scale.
std::vector<float> Noise(std::size_t n)
{
    std::mt19937 rng(zelaudiofilters::testing::OracleSeed(3));
    std::uniform_real_distribution<float> u(-0.2f, 0.2f);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

// The numbers and the effect text describe the same filter twice, so a change to one needs the
// matching change to the other.
struct OracleCase {
    unsigned masteringShape;  // 0 peak, 1 low shelf, 2 high shelf
    float frequency, gain, q;
    const char* soxEffect;
};

class MasteringEQOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(MasteringEQOracle, MatchesSoxWithinMinus90dB)
{
    const OracleCase& c = GetParam();
    const std::vector<float> in = Noise(44100);
    const std::vector<float> ref = Sox(in, c.soxEffect);
    ASSERT_EQ(ref.size(), in.size()) << "sox did not run";

    dsp::MasteringEQ::MasteringEQ::MasteringEQDefaultSet set;
    boost::intrusive_ptr<dsp::MasteringEQ::MasteringEQ> eq(new dsp::MasteringEQ::MasteringEQ(kRate, 1, 8192, set));
    // Leaves band 0 as the only one at work; the default curves of the others would add to the
    // result.
    for (unsigned b = 1; b < 6; ++b) eq->SetBandEnable(b, false);
    eq->SetBandShape(0, c.masteringShape);
    eq->SetFrequency(0, c.frequency);
    eq->SetGain(0, c.gain);
    eq->SetQ(0, c.q);
    std::vector<float> out(in.size());
    // Feeds 44 blocks of 1000 frames and a last one of 100, while sox gets the signal whole.
    // Filter memory lost between two blocks would show up as residual.
    for (std::size_t done = 0; done < in.size(); done += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, in.size() - done);
        const float* i[] = {in.data() + done};
        float* o[] = {out.data() + done};
        eq->Process(static_cast<int>(n), i, o);
    }
    EXPECT_LT(ResidualDB(out, ref), -90.0);
}

// The order of arguments differs between the effects: equalizer takes frequency, width, gain,
// whereas bass and treble take gain, frequency, slope. The slopes follow from Q: 6 / 12 = 0.5, 12
// / 12 = 1 and 9 / 12 = 0.75.
INSTANTIATE_TEST_SUITE_P(Shapes, MasteringEQOracle,
                         ::testing::Values(OracleCase{0, 1000.0f, 6.0f, 1.5f, "equalizer 1000 1.5q 6"},
                                           OracleCase{0, 150.0f, -12.0f, 4.0f, "equalizer 150 4q -12"},
                                           // Shelves take Q / 12 as their slope.
                                           OracleCase{1, 200.0f, 6.0f, 6.0f, "bass 6 200 0.5s"},
                                           OracleCase{1, 80.0f, -9.0f, 12.0f, "bass -9 80 1s"},
                                           OracleCase{2, 5000.0f, 4.5f, 6.0f, "treble 4.5 5000 0.5s"},
                                           OracleCase{2, 12000.0f, -3.0f, 9.0f, "treble -3 12000 0.75s"}));

TEST(ParametricEQOracle, PassFiltersMatchSox)
{
    const std::vector<float> in = Noise(44100);
    // Shape numbers are not shared between the two equalisers: here 1 is a low pass and 2 a high
    // pass, while in the mastering one they are the low and high shelf.
    struct {
        unsigned shape;
        float frequency, q;
        const char* effect;
    } cases[] = {{2, 120.0f, 0.84f, "highpass 120 0.84q"}, {1, 16117.0f, 0.56f, "lowpass 16117 0.56q"}};
    for (const auto& c : cases) {
        const std::vector<float> ref = Sox(in, c.effect);
        ASSERT_EQ(ref.size(), in.size());
        boost::intrusive_ptr<dsp::eq::ParametricEQ> eq(
            new dsp::eq::ParametricEQ(8192, kRate, zelmediatypes::CreateMonoChannelLayout()));
        eq->SetBandShape(0, c.shape);
        eq->SetBandEnable(0, true);
        eq->SetFrequency(0, c.frequency);
        eq->SetQ(0, c.q);
        // Processing overwrites its buffer, so each case works on a copy and in stays intact for
        // the next sox run.
        std::vector<float> out = in;
        float* p[] = {out.data()};
        eq->ProcessInPlace(static_cast<unsigned>(out.size()), p);
        EXPECT_LT(ResidualDB(out, ref), -90.0) << c.effect;
    }
}

}  // namespace
