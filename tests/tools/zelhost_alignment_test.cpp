// Every registered effect applied through zelhost: the latency-compensated output lines up
// with the input to the frame (the effects the conformance suite's latency check leaves out
// are left out here too, for the same reasons).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "ZelHost.h"
#include "conformance/ConformanceHarness.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelcore/strings.h"

namespace zelhost {
namespace {

namespace conformance = zeltest::conformance;
using zelaudiofile::WaveFile;

// Each case works in a folder of its own, so the in.wav and out.wav of one effect never meet those
// of another, even when cases run in parallel. TearDown also runs after a skipped or failed body.
class ZelHostAlignment : public ::testing::TestWithParam<conformance::EffectCase> {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zelhost-align-XXXXXX";
        // mkdtemp writes the final name over the X's, hence the writable array.
        dir_ = mkdtemp(name);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};
// Keeps gtest from failing the run when the list of effects expands to no cases.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ZelHostAlignment);

// Any count but two gets the mono layout, so callers pass one or two planes of equal length.
bool WriteFloatFile(const std::string& path, const conformance::Planar& planes)
{
    const auto channels = static_cast<std::uint32_t>(planes.size());
    const auto layout = channels == 2 ? zelmediatypes::CreateStereoChannelLayout() : zelmediatypes::CreateMonoChannelLayout();
    const auto file = zelaudiofilters::scripting::CreateOutputWaveFile(zel::string::UTF8to16(path), 48000, channels, layout);
    if (!file) return false;
    const std::size_t frames = planes[0].size();
    dsp::AudioBuffer buffer(channels, frames);
    for (std::size_t c = 0; c < channels; ++c) std::copy(planes[c].begin(), planes[c].end(), buffer.GetChannel(c));
    std::vector<std::uint8_t> scratch;
    // A failed write skips the closing, and a data chunk that cannot be closed counts as a failed
    // write too.
    return zelaudiofilters::scripting::WriteWaveFileSamples(file, 0, static_cast<std::int64_t>(frames), scratch, buffer) &&
           file->CloseDataChunk();
}

conformance::Planar ReadFile(const std::string& path)
{
    WaveFile::OpenStatus status;
    std::shared_ptr<WaveFile> file(WaveFile::Open(zel::string::UTF8to16(path), &status, false).release());
    if (!file) return {};
    const auto frames = file->GetSampleCount();
    const auto channels = static_cast<std::size_t>(file->GetChannelCount());
    dsp::AudioBuffer buffer(channels, static_cast<std::size_t>(frames));
    std::vector<std::uint8_t> scratch;
    if (!zelaudiofilters::scripting::ReadWaveFileSamples(file, 0, frames, scratch, buffer)) return {};
    conformance::Planar planes(channels);
    for (std::size_t c = 0; c < channels; ++c)
        planes[c].assign(buffer.GetChannel(c), buffer.GetChannel(c) + static_cast<std::size_t>(frames));
    return planes;
}

// Sends noise through apply and looks for the lag at which output and input match best. The
// expected lag is 0, not the effect's own latency, because zelhost has already compensated for it:
// an effect 512 frames late without compensation would peak at 512.
TEST_P(ZelHostAlignment, CompensatedOutputIsAlignedWithTheInput)
{
    const zel::WString& id = GetParam().id;
    if (const char* reason = conformance::Excepted(id, conformance::Check::kLatency)) GTEST_SKIP() << reason;
    // At most two channels, since WriteFloatFile knows only the mono and stereo layouts.
    const int channels = std::min(2, conformance::PreferredChannelCount(id));
    const auto input = conformance::Noise(channels, 48000, conformance::Seed(id, 97), 0.0);
    ASSERT_TRUE(WriteFloatFile(Path("in.wav"), input));

    std::vector<std::string> args = {"apply", conformance::Narrow(id), "--norm"};
    // Where a transparent setting is listed, it is applied so that the output still resembles the
    // noise and the peak stays clear. Index 3 with value 0.5 becomes "-s" "3=0.500000", read as a
    // normalized value because of --norm.
    if (const auto* transparent = conformance::FindTransparentSetting(id))
        for (const auto& [index, value] : transparent->normalized) {
            args.push_back("-s");
            args.push_back(std::to_string(index) + "=" + std::to_string(value));
        }
    args.push_back(Path("in.wav"));
    args.push_back(Path("out.wav"));
    std::ostringstream out, err;
    ASSERT_EQ(RunZelHost(args, out, err, false), kExitOK) << err.str();
    const auto output = ReadFile(Path("out.wav"));
    ASSERT_FALSE(output.empty());
    // Compensation must neither cut frames from the end nor add any.
    ASSERT_EQ(output[0].size(), input[0].size());
    std::string why;
    EXPECT_TRUE(conformance::LatencyMatches(conformance::CrossCorrelate(input, output, 4096), 0, why)) << why;
}

// The library's effects, without this program's own test effects.
std::vector<conformance::EffectCase> LibraryEffects()
{
    auto cases = conformance::EffectCases();
    std::erase_if(cases, [](const conformance::EffectCase& c) { return c.id.rfind(L"zeltest.", 0) == 0; });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Effects, ZelHostAlignment, ::testing::ValuesIn(LibraryEffects()),
                         conformance::CaseName<::testing::TestParamInfo<conformance::EffectCase>>);

}  // namespace
}  // namespace zelhost
