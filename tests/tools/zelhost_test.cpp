/*
 * Runs the zelhost commands end to end and checks their exit status, their text and the samples
 * they write. Small test effects, a command, an option and a job step are registered by
 * namespace-scope objects before the tests start, and a global test environment then initialises
 * the filter library once for all of them. Most tests call the host in-process through Host, which
 * captures both streams; the file tests first write impulses at known frames, so that gain, length
 * and alignment show in single samples. The last test, built only when ZELHOST_PATH is defined,
 * starts the real binary in a shell.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "Commands.h"
#include "Job.h"
#include "ZelHost.h"
#include "scripting/TestEffects.h"
#include "zelaudiofile/AiffFile.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilters/framework/Library.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelcore/guid.h"
#include "zelcore/strings.h"

namespace zelhost {
namespace {

using zeltest::offline::TestDelay;
using zeltest::offline::TestGain;
using zelaudiofile::WaveFile;
using namespace zelaudiofilters;

// Shared descriptor for the test effects: they differ in ID and title alone. The 99 is the
// category that `list` prints as "category 99", having no name for it as it has for "Basic".
std::shared_ptr<AudioFilterDescriptor> Describe(const WString& id, const WString& title)
{
    return std::make_shared<AudioFilterDescriptor>(title, 1, 99, id, zel::utility::Guid(), false, 0, false, 0);
}

// The registrar takes two factories, one for the descriptor and one for a filter instance. As a
// namespace-scope object it registers during static initialisation, before Library::SetUp runs.
const AudioFilterRegistrar kGain([] { return Describe(TestGain::kID, L"Test Gain"); },
                                 [](const WString&) -> std::shared_ptr<AudioFilter> { return std::make_shared<TestGain>(); });
const AudioFilterRegistrar kDelay([] { return Describe(TestDelay::kID, L"Test Delay"); },
                                  [](const WString&) -> std::shared_ptr<AudioFilter> {
                                      // The 1000 is the latency in frames that `info` must report
                                      // and that the alignment tests expect `apply` to remove.
                                      return std::make_shared<TestDelay>(1000);
                                  });

// Takes only stereo: bus requests for other channel counts are ignored.
class TestStereoOnly : public zeltest::offline::TestFilterBase {
public:
    TestStereoOnly() : TestFilterBase(L"zeltest.StereoOnly", L"Test Stereo Only") {}
    // Dropping a request leaves the previous configuration in place without an error, so the host
    // has to notice that the bus didn't change. Only the input bus is examined; the outputs are
    // passed on as they come.
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override
    {
        if (inputs.size() == 1 && inputs[0].GetChannelCount() == 2) TestFilterBase::RequestBusConfiguration(inputs, outputs);
    }
};
const AudioFilterRegistrar kStereoOnly([] { return Describe(L"zeltest.StereoOnly", L"Test Stereo Only"); },
                                       [](const WString&) -> std::shared_ptr<AudioFilter> {
                                           return std::make_shared<TestStereoOnly>();
                                       });

// Fails in the middle of a pass.
class TestThrows : public zeltest::offline::TestFilterBase {
public:
    TestThrows() : TestFilterBase(L"zeltest.Throws", L"Test Throws") {}
    // The first block passes, so the failure comes when a pass is already under way. An input must
    // therefore span at least two blocks to trigger it, which is why the error test uses a file of
    // 20000 frames.
    void Process(float**, float**, int, SilenceFlags, SilenceFlags&) override
    {
        if (++blocks_ == 2) throw std::runtime_error("out of ideas");
    }

private:
    // Counts per instance; the factory below makes a new filter each time, so one run's count
    // doesn't reach the next.
    int blocks_ = 0;
};
const AudioFilterRegistrar kThrows([] { return Describe(L"zeltest.Throws", L"Test Throws"); },
                                   [](const WString&) -> std::shared_ptr<AudioFilter> {
                                       return std::make_shared<TestThrows>();
                                   });

// Extensions as other features add them: a command of their own, and an option of apply read
// by a step of the job.
int Echo(const CommandContext& c)
{
    for (const auto& a : c.args) c.out << a << '\n';
    return kExitOK;
}
// The usage text given here must turn up in the general `help`, which RegisteredCommandsAndOptions
// checks.
const CommandRegistrar kEcho({"zeltest-echo", 95, "usage: zelhost zeltest-echo [WORDS]\n", false, &Echo});
// The last member lists the commands that accept the option, so `convert` must reject it and leave
// it out of its help. The line break in the text tests how help indents a continuation line.
const JobOptionRegistrar kSeen({"--zeltest-seen", "WORD", "printed to stderr when the effect is set\nsecond line",
                                {"apply"}});
// Value yields a null pointer when the option is absent, so jobs without it print nothing and
// tests that expect an empty stderr still hold. The text goes to the job's own error stream, which
// Host captures.
const JobStepRegistrar kSeenStep(JobStage::kEffectSet, [](Job& job) {
    if (const auto* word = job.options.Value("--zeltest-seen")) job.context.err << "seen " << *word << '\n';
});

// GoogleTest runs SetUp once before the first test and TearDown once after the last, so the tests
// share one initialised library.
class Library : public ::testing::Environment {
public:
    void SetUp() override
    {
        zelaudiofilters::Initialize();
        // Makes "Old Test Delay" another name for the delay: `info` and `apply` must find the
        // effect by it, and `info` must list it under "Legacy IDs".
        zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance().AddLegacyToCurrentIDMapping(L"Old Test Delay",
                                                                                                    TestDelay::kID);
    }
    void TearDown() override { zelaudiofilters::Terminate(); }
};
// The variable exists to make the call happen during static initialisation, since an environment
// must be added before the tests run. GoogleTest takes ownership of the object and deletes it.
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new Library);

struct Result {
    int status;
    std::string out, err;
};

// In-process run: nothing is printed to the terminal, and a test can compare the two streams
// separately. `args` holds what follows the program name.
Result Host(std::vector<std::string> args)
{
    std::ostringstream out, err;
    const int status = RunZelHost(args, out, err, false);
    return {status, out.str(), err.str()};
}

// Fixture for tests that need files: a new directory per test, removed with its contents
// afterwards, so names such as in.wav can recur.
class ZelHostFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be an array and not a pointer to a literal, because mkdtemp writes the generated
        // name into it.
        char name[] = "/tmp/zelhost-test-XXXXXX";
        dir_ = mkdtemp(name);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // A 16-bit file of `frames` frames and `channels` channels, silent but for impulses of
    // 0.5 at the given frames (every channel).
    void WriteImpulses(const std::string& name, std::int64_t frames, std::uint32_t channels,
                       const std::vector<std::int64_t>& at, std::uint32_t rate = 48000) const
    {
        std::uint32_t error = 0;
        // Counts other than 2 pass a default-constructed layout, which lets one helper write mono,
        // 6 or even 300 channels.
        ChannelLayout layout = channels == 2 ? zelmediatypes::CreateStereoChannelLayout() : ChannelLayout();
        auto file = WaveFile::Create(zel::string::UTF8to16(Path(name)), rate, channels, 2, 16, 1, layout, 0, &error, false);
        ASSERT_NE(file, nullptr);
        // Two bytes per sample, all zero, so whatever isn't set below is silence.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames * channels * 2), 0);
        // Samples are little-endian, so the high byte is the second: 0x4000 is 16384, and 16384 /
        // 32768 = 0.5. For frame 7, channel 1 of a stereo file the index is (7 * 2 + 1) * 2 + 1 =
        // 31. Frames in `at` must be below `frames`, or the write leaves the buffer.
        for (auto f : at)
            for (std::uint32_t c = 0; c < channels; ++c) bytes[static_cast<std::size_t>((f * channels + c) * 2 + 1)] = 0x40;
        ASSERT_TRUE(file->WriteSampleBytes(0, static_cast<std::int32_t>(bytes.size()), bytes.data(), &error));
        ASSERT_TRUE(file->CloseDataChunk());
    }

    // Channel 0 of a file as float.
    std::vector<float> ReadChannel(const std::string& name, std::int32_t* channels = nullptr,
                                   WaveFile::SampleFormat* format = nullptr) const
    {
        WaveFile::OpenStatus status;
        std::shared_ptr<WaveFile> file(WaveFile::Open(zel::string::UTF8to16(Path(name)), &status, false).release());
        // ASSERT_ macros need a void function, so a failed open is recorded with EXPECT_ and then
        // returns an empty vector. In that case `channels` and `format` stay as the caller set
        // them.
        EXPECT_NE(file, nullptr) << name;
        if (!file) return {};
        if (channels) *channels = file->GetChannelCount();
        if (format) *format = file->GetSampleFormat();
        const auto frames = file->GetSampleCount();
        dsp::AudioBuffer planes(static_cast<std::size_t>(file->GetChannelCount()), static_cast<std::size_t>(frames));
        std::vector<std::uint8_t> scratch;
        EXPECT_TRUE(scripting::ReadWaveFileSamples(file, 0, frames, scratch, planes));
        return std::vector<float>(planes.GetChannel(0), planes.GetChannel(0) + frames);
    }

    std::string dir_;
};

TEST(ZelHostCommands, ListShowsEveryRegisteredEffect)
{
    const auto r = Host({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("zeltest.Gain\tTest Gain\tcategory 99\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("zeltest.Delay\tTest Delay\tcategory 99\n"), std::string::npos);
    EXPECT_NE(r.out.find("\tHighpass\tBasic\n"), std::string::npos);
    // Hidden effects (the Dry/Wet Mixer, which only a host can feed) only with --all.
    const auto descriptors = zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors();
    // Counted from the factory's descriptors, so the expected line counts follow when effects are
    // added or hidden.
    const auto hidden = std::count_if(descriptors.begin(), descriptors.end(), [](const auto& d) { return d->IsHidden(); });
    EXPECT_GE(hidden, 1);
    // One line break per visible effect: this also fails if `list` prints a heading or a blank
    // line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(descriptors.size()) - hidden);
    EXPECT_EQ(r.out.find("Dry/Wet Mixer"), std::string::npos);
    const auto all = Host({"list", "--all"});
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), static_cast<long>(descriptors.size()));
    EXPECT_NE(all.out.find("\tDry/Wet Mixer\t"), std::string::npos);
}

TEST(ZelHostCommands, InfoDescribesParametersPresetsAndLatency)
{
    // Lower case on purpose: titles are matched without regard to case.
    auto r = Host({"info", "test gain"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ID\tzeltest.Gain\n"), std::string::npos);
    EXPECT_NE(r.out.find("0\tGain\tdB\t-60 .. 12\t0\t0.00\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0\tUnity\n1\tHalf\n"), std::string::npos);
    EXPECT_NE(r.out.find("Latency\t0 frames"), std::string::npos);
    EXPECT_NE(r.out.find("Layouts\tmono, stereo, 4 channels, 5.1, 8 channels, 16 channels\nDeclared layouts\tmono, stereo (the descriptor"),
              std::string::npos)
        << r.out;
    // Its descriptor is built like the gain's, so the shorter list can come only from the filter
    // ignoring the other bus requests.
    EXPECT_NE(Host({"info", "zeltest.StereoOnly"}).out.find("Layouts\tstereo\n"), std::string::npos);
    r = Host({"info", "Old Test Delay"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Latency\t1000 frames at 48000 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Legacy IDs\tOld Test Delay\n"), std::string::npos);
}

TEST(ZelHostCommands, InfoRoundsValuesAndSaysWhatTheEffectTakes)
{
    // Each effect is paired with fragments that must occur somewhere in its `info` text; the order
    // of the fragments isn't checked.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Highpass", {"0\tCutoff\tHz\t10 .. 23770\t1495\t", "Side chain\tno\n", "Impulse file\tno\n"}},
        {"Volume", {"0\tLevel\tdB\t-999 .. 15\t0\t"}},
        {"Mute", {"2\tMute Right\t", "3\t(unnamed, index 3)\t"}},
        {"Mastering", {"\tExciter Mode\t\t0 .. 2\t0\tRetro\n\tvalues: 0 Retro, 1 Tape, 2 Tube\n"}},
        {"Convolution Reverb", {"Impulse file\tyes (apply --impulse FILE)\n", "\tImpulse\t\t0 .. 17\t0\t"}},
        {"Dynamics Processing", {"Side chain\tyes (apply --sidechain FILE)\n"}},
        {"Panner - Ambisonics",
         {"Layouts\tmono, stereo, 4 channels,", "B-format\tfirst order, 4 channels W X Y Z (FuMa order), maxN normalisation"}},
        {"Dry/Wet Mixer", {"Hidden\tyes", "Note\tthe mixer blends a dry input (bus 1) with a wet input (bus 2)"}},
        {"Test Gain", {"Parameters\t1\n"}},
    };
    for (const auto& [effect, lines] : cases) {
        const auto r = Host({"info", effect});
        ASSERT_EQ(r.status, 0) << effect << ": " << r.err;
        for (const auto& line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << effect << ": " << line << "\n" << r.out;
    }
    // No effect shows float noise (9.99998 for 10, -5.17719e-07 for 0) in its ranges and defaults.
    const std::regex row("^[0-9]+\t[^\t]*\t[^\t]*\t([^\t]*) \\.\\. ([^\t]*)\t([^\t]*)\t");
    // At most four decimals and no exponent: 9.99998 fails by its fifth decimal, -5.17719e-07 by
    // its "e". "nan" and "inf" fail too.
    const std::regex plain("-?[0-9]+(\\.[0-9]{1,4})?");
    for (const auto& d : zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors()) {
        // Looked up by unique ID, and with the hidden effects included, since the descriptors come
        // straight from the factory.
        const auto r = Host({"info", zel::string::UTF16to8(d->GetUniqueID())});
        std::istringstream lines(r.out);
        std::string line;
        std::smatch m;
        while (std::getline(lines, line)) {
            if (!std::regex_search(line, m, row)) continue;
            for (int i = 1; i <= 3; ++i) EXPECT_TRUE(std::regex_match(m[i].str(), plain)) << line;
        }
    }
}

TEST(ZelHostCommands, HelpAndUsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;  // in out for status 0, in err otherwise
    };
    // The test creates none of the files named here. Status 1 instead of 2 thus shows that the
    // arguments are judged before a file is opened.
    const std::vector<Case> cases = {
        {{"--help"}, 0, "zelhost apply EFFECT"},
        {{"help"}, 0, "Exit status"},
        {{"help", "apply"}, 0, "--block N"},
        {{"--version"}, 0, "zelhost 0."},
        {{"apply", "--help"}, 0, "--norm"},
        {{}, 1, "no command"},
        {{"frobnicate"}, 1, "unknown command 'frobnicate'"},
        {{"help", "frobnicate"}, 1, "unknown command 'frobnicate'"},
        {{"list", "x"}, 1, "list takes no arguments"},
        {{"info"}, 1, "info takes one EFFECT"},
        {{"info", "No Such Effect"}, 1, "unknown effect 'No Such Effect'"},
        {{"apply", "zeltest.Gain", "a.wav"}, 1, "apply needs EFFECT, IN and OUT"},
        {{"apply", "zeltest.Gain", "--bogus", "a.wav", "b.wav"}, 1, "unknown option '--bogus'"},
        {{"apply", "zeltest.Gain", "--block", "0", "a.wav", "b.wav"}, 1, "--block 0"},
        {{"apply", "zeltest.Gain", "-s"}, 1, "-s needs a value"},
        {{"convert", "a.wav"}, 1, "convert needs IN and OUT"},
        {{"convert", "-p", "x", "a.wav", "b.wav"}, 1, "convert takes only --block, IN and OUT"},
    };
    for (const auto& c : cases) {
        const auto r = Host(c.args);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_NE((c.status ? r.err : r.out).find(c.text), std::string::npos) << c.text << ": " << r.out << r.err;
        if (c.status) {
            // A usage error is exactly one line, without the whole help text after it.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

TEST_F(ZelHostFiles, RegisteredCommandsAndOptions)
{
    auto r = Host({"zeltest-echo", "a", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\nb\n");
    r = Host({"help", "apply"});
    // The registered text's own line break must come out as an indented second line.
    EXPECT_NE(r.out.find("  --zeltest-seen WORD printed to stderr when the effect is set\n"
                         "                   second line\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Host({"help", "convert"}).out.find("--zeltest-seen"), std::string::npos);
    EXPECT_NE(Host({"help"}).out.find("usage: zelhost zeltest-echo"), std::string::npos);
    // Silent input, so nothing but the registered step writes to stderr and the text can be
    // compared whole.
    WriteImpulses("in.wav", 100, 2, {});
    r = Host({"apply", "zeltest.Gain", "--zeltest-seen", "it", Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "seen it\n");
    // A repeated option is an error; neither the first nor the last value wins.
    r = Host({"apply", "zeltest.Gain", "--zeltest-seen", "a", "--zeltest-seen", "b", Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--zeltest-seen given twice"), std::string::npos);
    r = Host({"convert", "--zeltest-seen", "it", Path("in.wav"), Path("out.wav")});
    EXPECT_NE(r.err.find("unknown option '--zeltest-seen' (see zelhost help convert)"), std::string::npos) << r.err;
}

// info's layouts are what apply takes, for every registered effect.
TEST_F(ZelHostFiles, InfoLayoutsAreTheOnesApplyTakes)
{
    // The names must match the wording `info` uses, as they are searched for in its "Layouts"
    // line.
    const std::pair<std::uint32_t, const char*> probes[] = {
        {1, "mono"}, {2, "stereo"}, {4, "4 channels"}, {6, "5.1"}, {8, "8 channels"}, {16, "16 channels"}};
    for (auto [channels, name] : probes) WriteImpulses(std::to_string(channels) + ".wav", 64, channels, {3});
    for (const auto& d : zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors()) {
        const std::string id = zel::string::UTF16to8(d->GetUniqueID());
        if (id == "zeltest.Throws" || id == "zeltest.OfflineFails" || id == "zeltest.OfflineNone") continue;  // fail on purpose
        const auto info = Host({"info", id});
        ASSERT_EQ(info.status, 0) << id << ": " << info.err;
        const auto at = info.out.find("Layouts\t");
        ASSERT_NE(at, std::string::npos) << info.out;
        // "Layouts\t" is 8 characters long, so this takes the rest of that line. The added ", "
        // lets the last entry match like the others: "mono, stereo" becomes "mono, stereo, ".
        // "Declared layouts" can't be found by mistake, its l being lower case.
        const std::string line = info.out.substr(at + 8, info.out.find('\n', at) - at - 8) + ", ";
        for (auto [channels, name] : probes) {
            const bool listed = line.find(std::string(name) + ", ") != std::string::npos;
            const auto r = Host({"apply", id, Path(std::to_string(channels) + ".wav"), Path("out.wav")});
            // Holds in both directions: a listed layout must be processed, and an unlisted one
            // must be refused.
            EXPECT_EQ(r.status == 0, listed) << id << " " << name << ": " << line << " / " << r.err;
        }
    }
}

TEST_F(ZelHostFiles, ApplyErrorsNameTheArgument)
{
    // One file per cause of failure: 500 Hz is below the accepted rates, 300 channels are above
    // the limit of 256, and 20000 frames make TestThrows reach its second block.
    WriteImpulses("in.wav", 100, 2, {});
    WriteImpulses("mono.wav", 100, 1, {});
    WriteImpulses("slow.wav", 100, 1, {}, 500);
    WriteImpulses("wide.wav", 2, 300, {});
    WriteImpulses("long.wav", 20000, 1, {});
    std::filesystem::create_directory(Path("dir"));
    const std::string in = Path("in.wav"), out = Path("out.wav");
    struct Case {
        std::vector<std::string> args;
        int status;
        // A std::string, because several texts are put together from paths in the temporary
        // directory.
        std::string text;
    };
    // Wrong arguments end with status 1. Status 2 stands for inputs that can't be used and for
    // effects that refuse or fail while working on them.
    const std::vector<Case> cases = {
        {{"apply", "zeltest.Gain", in, in}, 1, in + ": the output would overwrite the input"},
        {{"apply", "zeltest.Gain", in, Path("./dir/../in.wav")}, 1, "would overwrite the input"},
        {{"apply", "zeltest.Gain", "-p", "Loud", in, out}, 1, "unknown preset 'Loud'"},
        {{"apply", "zeltest.Gain", "-p", "7", in, out}, 1, "preset 7"},
        {{"apply", "zeltest.Gain", "-s", "Width=3", in, out}, 1, "unknown parameter 'Width'"},
        {{"apply", "zeltest.Gain", "-s", "Gain=loud", in, out}, 1, "'loud' is not a number"},
        {{"apply", "zeltest.Gain", "-s", "Gain=nan", in, out}, 1, "'nan' is not a number"},
        {{"apply", "Test Gian", in, out}, 1, "unknown effect 'Test Gian' (did you mean 'Test Gain'?)"},
        {{"apply", "zeltest.Gain", "-p", "Halve", in, out}, 1, "unknown preset 'Halve' (did you mean 'Half'?)"},
        {{"apply", "zeltest.Gain", "-s", "Gian=1", in, out}, 1, "unknown parameter 'Gian' (did you mean 'Gain'?)"},
        {{"apply", "Mastering", "-s", "Exciter Mode=Valve", in, out}, 1, "'Valve' is none of Retro, Tape, Tube"},
        {{"apply", "zeltest.Gain", "-s", "3=0", in, out}, 1, "the effect has 1 parameter\n"},
        {{"apply", "zeltest.Gain", Path("missing.wav"), out}, 2, Path("missing.wav") + ": no such file"},
        {{"apply", "zeltest.Gain", Path("dir"), out}, 2, Path("dir") + ": is a directory"},
        {{"apply", "zeltest.Gain", Path("slow.wav"), out}, 2, Path("slow.wav") + ": sample rate 500 Hz is outside"},
        {{"apply", "zeltest.Gain", Path("wide.wav"), out}, 2, Path("wide.wav") + ": 300 channels; at most 256"},
        // An effect given by ID is named by its title, one given by title as typed.
        {{"apply", "zeltest.Throws", Path("long.wav"), out}, 2, "Test Throws: processing failed: out of ideas"},
        {{"apply", "test throws", Path("long.wav"), out}, 2, "test throws: processing failed: out of ideas"},
        {{"apply", "zeltest.StereoOnly", Path("mono.wav"), out}, 2,
         "Test Stereo Only: the effect does not take 1-channel audio (" + Path("mono.wav") + ")"},
    };
    for (const auto& c : cases) {
        const auto r = Host(c.args);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.text << ": " << r.err;
    }
    // Checked after all cases, since nearly all name this output: even the runs that TestThrows
    // breaks off in its second block must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ZelHostFiles, ValuesOutsideTheRangeAreClampedAndStepsTakeTheirTexts)
{
    WriteImpulses("in.wav", 100, 2, {7});
    struct Case {
        std::vector<std::string> settings;
        std::string warning;
        float gain;
    };
    // The gain is 10^(dB / 20): 12 dB gives 10^0.6 = 3.98, -60 dB gives 0.001 and -6 dB gives
    // 10^-0.3 = 0.501. With --norm the value 1 is the top of the range, again 12 dB.
    const std::vector<Case> cases = {
        {{"-s", "Gain=40"}, "zelhost: warning: -s Gain=40: 40 lies outside -60 .. 12; using 12\n", std::pow(10.0f, 0.6f)},
        {{"--norm", "-s", "0=1.5"}, "zelhost: warning: -s 0=1.5: a normalised value lies in 0 .. 1; using 1\n",
         std::pow(10.0f, 0.6f)},
        {{"-s", "Gain=-1e300"}, "-1e300 lies outside -60 .. 12; using -60\n", 0.001f},
        {{"-s", "Gain=12"}, "", std::pow(10.0f, 0.6f)},
        {{"-s", " Gain = -6 "}, "", std::pow(10.0f, -0.3f)},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"apply", "zeltest.Gain"};
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        args.insert(args.end(), {Path("in.wav"), Path("out.wav")});
        const auto r = Host(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // An empty warning is found in any text, so for those cases this line proves nothing; the
        // check for "-s " below covers them.
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        // The output's peak above full scale (+6 dBFS at 12 dB of gain) is reported too.
        EXPECT_EQ(r.err.find(" peaks at +6.0 dBFS\n") != std::string::npos, c.gain > 1.0f) << r.err;
        // Warnings quote the setting with its "-s ", so the text must contain it exactly when a
        // warning is expected.
        EXPECT_EQ(c.warning.empty(), r.err.find("-s ") == std::string::npos) << r.err;
        // Frame 7 holds the impulse: at 12 dB it becomes 0.5 * 3.98 = 1.99, which is the +6.0 dBFS
        // reported above.
        EXPECT_NEAR(ReadChannel("out.wav")[7], 0.5f * c.gain, 1e-5f) << c.settings.back();
    }
    // A display text sets the same value as its number; a value between two steps is rounded
    // to the nearer, with a warning.
    std::string outputs[5];
    // The steps are 0 Retro, 1 Tape and 2 Tube, so 1.4 goes to Tape and 1.6 to Tube. "tube" also
    // checks that the case of a text is ignored.
    const char* modes[] = {"Exciter Mode=Tape", "Exciter Mode=1", "Exciter Mode=tube", "Exciter Mode = 1.4", "Exciter Mode=1.6"};
    const char* warnings[] = {"", "", "", "zelhost: warning: -s Exciter Mode = 1.4: the parameter takes whole values; using 1 (Tape)\n",
                              "using 2 (Tube)\n"};
    for (int i = 0; i < 5; ++i) {
        const auto r = Host({"apply", "Mastering", "-s", "Exciter Amount=100", "-s", modes[i], Path("in.wav"), Path("out.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(warnings[i]), std::string::npos) << r.err;
        EXPECT_EQ(r.err.empty(), warnings[i][0] == '\0') << r.err;
        const auto samples = ReadChannel("out.wav");
        // Keeps the raw bytes of the samples, so the comparisons below are bit for bit, without a
        // tolerance.
        outputs[i].assign(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    // Without this difference the equalities around it would also hold if the mode had no effect
    // at all.
    EXPECT_NE(outputs[0], outputs[2]);
    EXPECT_EQ(outputs[3], outputs[0]);
    EXPECT_EQ(outputs[4], outputs[2]);
}

TEST_F(ZelHostFiles, ApplyKeepsLengthAndAlignment)
{
    struct Case {
        std::vector<std::string> options;
        std::string effect;
        float gain;
    };
    // With --norm, 0.75 is -60 + 0.75 * 72 = -6 dB, a gain of 0.5012, which the tolerance of 1e-6
    // tells apart from the preset's 0.5. Blocks of 777 make the latency of 1000 end 223 frames
    // into the second block.
    const std::vector<Case> cases = {
        {{}, "zeltest.Gain", 1.0f},
        {{"-p", "half"}, "Test Gain", 0.5f},
        {{"-p", "Half", "-s", "Gain=0"}, "zeltest.Gain", 1.0f},  // settings after the preset
        {{"--norm", "-s", "gain=0.75"}, "zeltest.Gain", std::pow(10.0f, -6.0f / 20.0f)},
        {{"--block", "1000"}, "zeltest.Delay", 1.0f},   // latency 1000, blocks of its size
        {{"--block", "777"}, "Old Test Delay", 1.0f},   // latency across block edges
        {{}, "Test Delay", 1.0f},
    };
    const std::int64_t frames = 20000;
    // Impulses on the first and last frame show samples lost at either end: with a latency of
    // 1000, frame 19999 comes out only if the effect is run on past the end of the input. 8191 and
    // 8192 are neighbours, so a gap or a repeat between them would show.
    WriteImpulses("in.wav", frames, 2, {0, 5, 8191, 8192, 19999});
    for (const auto& c : cases) {
        std::vector<std::string> args = {"apply", c.effect};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(Path("in.wav"));
        args.push_back(Path("out.wav"));
        const auto r = Host(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // No warning is due: the peak stays at 0.5, below full scale.
        EXPECT_TRUE(r.err.empty()) << r.err;
        std::int32_t channels = 0;
        WaveFile::SampleFormat format{};
        const auto out = ReadChannel("out.wav", &channels, &format);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(format, WaveFile::kSampleFormatFloat);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(frames)) << c.effect;
        for (std::int64_t i = 0; i < frames; ++i) {
            const bool impulse = i == 0 || i == 5 || i == 8191 || i == 8192 || i == 19999;
            // ASSERT stops at the first wrong frame, where EXPECT could report thousands. Silent
            // frames are checked as well, so a shifted or doubled impulse fails.
            ASSERT_NEAR(out[static_cast<std::size_t>(i)], impulse ? 0.5f * c.gain : 0.0f, 1e-6f) << c.effect << " " << i;
        }
    }
}

TEST_F(ZelHostFiles, ConvertWritesFloatOfTheSameFrames)
{
    // With blocks of 4096 the 9000 frames split into 4096, 4096 and 808, so the second impulse is
    // the last frame of a partial block.
    WriteImpulses("in.wav", 9000, 2, {1, 8999});
    const auto r = Host({"convert", "--block", "4096", Path("in.wav"), Path("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    WaveFile::SampleFormat format{};
    const auto out = ReadChannel("out.wav", nullptr, &format);
    EXPECT_EQ(format, WaveFile::kSampleFormatFloat);
    ASSERT_EQ(out.size(), 9000u);
    // 0.5 is exact in both 16 bits and float, so no tolerance is needed.
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[8999], 0.5f);
    // 9000 frames less the two impulses.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 8998);
}

TEST_F(ZelHostFiles, ApplyReadsAiff)
{
    zelaudiofile::AiffFile::Error error;
    ChannelLayout stereo = zelmediatypes::CreateStereoChannelLayout();
    auto aiff = zelaudiofile::AiffFile::Create(zel::string::UTF8to16(Path("in.aif")), 22050, 2, 16, 1, stereo, &error);
    ASSERT_NE(aiff, nullptr);
    // Two channels of two bytes make 4 bytes per frame.
    std::vector<std::uint8_t> bytes(4 * 5000, 0);
    // Big-endian puts the high byte first, so there is no + 1 as in WriteImpulses. The right
    // channel stays silent, which ReadChannel doesn't see as it returns channel 0.
    bytes[4 * 1234] = 0x40;  // frame 1234, left: 0.5 big-endian
    std::uint32_t werror = 0;
    ASSERT_TRUE(aiff->WriteSampleBytes(0, static_cast<std::int32_t>(bytes.size()), bytes.data(), &werror));
    // Closed and released before the host opens the same file.
    ASSERT_TRUE(aiff->Close());
    aiff.reset();
    // The delay effect is used so that the frame count, checked below, also depends on its latency
    // being removed.
    const auto r = Host({"apply", "zeltest.Delay", Path("in.aif"), Path("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = ReadChannel("out.wav");
    ASSERT_EQ(out.size(), 5000u);
    EXPECT_EQ(out[1234], 0.5f);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 4999);
}

TEST_F(ZelHostFiles, ApplyToMonoAndSixChannels)
{
    // 2999 is the last frame, so with a latency of 1000 it survives only if the delayed tail is
    // fetched, for either channel count.
    for (std::uint32_t channels : {1u, 6u}) {
        WriteImpulses("in.wav", 3000, channels, {10, 2999}, 44100);
        const auto r = Host({"apply", "zeltest.Delay", Path("in.wav"), Path("out.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::int32_t got = 0;
        const auto out = ReadChannel("out.wav", &got);
        EXPECT_EQ(got, static_cast<std::int32_t>(channels));
        ASSERT_EQ(out.size(), 3000u);
        EXPECT_EQ(out[10], 0.5f);
        EXPECT_EQ(out[2999], 0.5f);
    }
}

#ifdef ZELHOST_PATH
// The built binary: its exit status and that messages go to stderr, results to stdout.
int RunBinary(const std::string& arguments, std::string& out)
{
    // The arguments go through the shell, so callers must quote spaces themselves, as in 'no such
    // effect'. Dropping stderr leaves `out` with stdout alone.
    const std::string command = std::string(ZELHOST_PATH) + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    out.clear();
    while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose returns a wait status, not the exit code. A process ended by a signal gives -1, as
    // does a failed popen; neither can be taken for an exit status, which is 0 .. 255.
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ZelHostBinary, ExitStatusAndStreams)
{
    std::string out;
    EXPECT_EQ(RunBinary("--help", out), 0);
    EXPECT_NE(out.find("usage: zelhost"), std::string::npos);
    EXPECT_EQ(RunBinary("list", out), 0);
    EXPECT_EQ(RunBinary("apply", out), 1);
    // RunBinary clears `out` first, so an empty string means the error message did not go to
    // stdout.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(RunBinary("info 'no such effect'", out), 1);
}
#endif

}  // namespace
}  // namespace zelhost
