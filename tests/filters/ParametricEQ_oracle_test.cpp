// The parametric equaliser's and the notch filter's sections against ffmpeg's equalizer and
// sox's bass (the same cookbook biquads, run in double; ffmpeg's shelves use another Q): raw
// 32-bit float in and out through a temporary directory.
#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "channel/ChannelTestSupport.h"
#include "zelaudiofilters/filters/NotchFilter.h"
#include "zelaudiofilters/filters/ParametricEQ.h"

namespace zelaudiofilters {
namespace {

using channeltest::Prepared;

using zelaudiofilters::testing::TempDir;

// graph is an ffmpeg filter graph, or a sox effect chain after "sox:".
std::vector<float> Ffmpeg(const std::vector<float>& x, const std::string& graph)
{
    // Each failure returns an empty vector: no directory, a command that exits with an error, or
    // too little output. Error text is discarded, so the callers' size assertion is what turns a
    // tool that cannot run into a failed test.
    TempDir dir;
    if (dir.Path().empty()) return {};
    {
        // The inner scope closes the stream, so the samples are written out before the command
        // opens the file.
        std::ofstream f(dir.Path() + "/in.raw", std::ios::binary);
        f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
    }
    const std::string in = dir.Path() + "/in.raw", out = dir.Path() + "/out.raw";
    // The raw files have no header, so rate, channel count and sample format must be spelled out
    // for both tools. substr(4) drops the marker: "sox:bass 6 200 1s" runs the effect "bass 6 200
    // 1s". Dither is off in sox (-D) and ffmpeg filters in double, which keeps added noise out of
    // the comparison.
    const std::string command =
        graph.rfind("sox:", 0) == 0
            ? "sox -D -t f32 -r 48000 -c 1 '" + in + "' -t f32 '" + out + "' " + graph.substr(4) + " 2>/dev/null"
            : "ffmpeg -nostdin -v error -y -f f32le -ar 48000 -ac 1 -i '" + in + "' -af 'aformat=sample_fmts=dbl," + graph +
                  ",aformat=sample_fmts=flt' -f f32le '" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::vector<float> y(x.size());
    std::ifstream f(dir.Path() + "/out.raw", std::ios::binary);
    f.read(reinterpret_cast<char*>(y.data()), static_cast<std::streamsize>(y.size() * sizeof(float)));
    if (static_cast<std::size_t>(f.gcount()) != y.size() * sizeof(float)) return {};
    return y;
}

// Energy of the difference relative to the energy of the reference. -100 dB is an energy ratio of
// 1e-10, or an error of about 1e-5 of the signal. Identical signals give minus infinity, which
// still passes a "less than" check. ours must be at least as long as reference.
double ResidualDB(const std::vector<float>& ours, const std::vector<float>& reference)
{
    double e = 0, s = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double d = static_cast<double>(ours[i]) - reference[i];
        e += d * d;
        s += static_cast<double>(reference[i]) * reference[i];
    }
    return 10.0 * std::log10(e / s);
}

TEST(ParametricEQOracle, BandsMatchFfmpegEqualizerAndShelvesSoxBass)
{
    const auto x = channeltest::Noise(48000, zelaudiofilters::testing::OracleSeed(5));
    struct Case {
        std::vector<std::pair<int, float>> plain;  // index, plain value (after preset 0)
        std::string graph;
    };
    // Values that a case leaves out come from preset 0: the first case sets just a gain, because
    // the preset already has that band at 800 Hz with a Q of 2.
    const Case cases[] = {
        {{{14, 6.0f}}, "equalizer=f=800:t=q:w=2:g=6"},
        {{{6, -9.0f}, {5, 0.7f}}, "equalizer=f=50:t=q:w=0.7:g=-9"},
        {{{1, 6.0f}, {0, 200.0f}, {26, 1.0f}}, "sox:bass 6 200 1s"},
    };
    for (const auto& c : cases) {
        Prepared p(kParametricEQID, 48000.0f, 1);
        p->SetFactoryPreset(0);
        // The order matters: the preset would overwrite values set before it. Parameter 24 has no
        // counterpart in the reference graphs, so it is put at exactly 0.
        p->SetParameter(24, p->GetParameterInfo(24)->ToNormalized(0.0f));
        for (const auto& [index, value] : c.plain) p->SetParameter(index, p->GetParameterInfo(index)->ToNormalized(value));
        const auto reference = Ffmpeg(x, c.graph);
        ASSERT_EQ(reference.size(), x.size()) << c.graph;
        const auto ours = channeltest::RunFilter(*p.filter, x);
        EXPECT_LT(ResidualDB(ours[0], reference), -100.0) << c.graph;
    }
}

TEST(NotchFilterOracle, TheDefaultNotchesMatchFfmpegEqualizers)
{
    const auto x = channeltest::Noise(48000, zelaudiofilters::testing::OracleSeed(6));
    Prepared p(kNotchFilterID, 48000.0f, 1);
    // No parameter is set, so this chain spells out the defaults: six notches from 60 to 660 Hz in
    // steps of 120 Hz, equal in Q and with shrinking cuts.
    const auto reference = Ffmpeg(x, "equalizer=f=60:t=q:w=7.2:g=-25,equalizer=f=180:t=q:w=7.2:g=-18,"
                                     "equalizer=f=300:t=q:w=7.2:g=-12,equalizer=f=420:t=q:w=7.2:g=-8,"
                                     "equalizer=f=540:t=q:w=7.2:g=-3,equalizer=f=660:t=q:w=7.2:g=-2");
    ASSERT_EQ(reference.size(), x.size());
    const auto ours = channeltest::RunFilter(*p.filter, x);
    EXPECT_LT(ResidualDB(ours[0], reference), -100.0);
}

}  // namespace
}  // namespace zelaudiofilters
