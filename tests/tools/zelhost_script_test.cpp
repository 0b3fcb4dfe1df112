// zelhost script: scripts drive the library's script objects, receive their events, and end
// with the exit status of how they ran.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ZelHost.h"
#include "scripting/TestEffects.h"
#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelhost {
namespace {

using namespace zelaudiofilters;

// One preset, and a pass that fails at its second block.
class TestScriptThrows : public zeltest::offline::TestFilterBase {
public:
    TestScriptThrows() : TestFilterBase(L"zeltest.ScriptThrows", L"Test Script Throws") {}
    int GetNumFactoryPresets() override { return 1; }
    WString GetFactoryPresetName(int index) override { return index == 0 ? L"Boom" : L""; }
    void SetFactoryPreset(int) override {}
    void Process(float**, float**, int, SilenceFlags, SilenceFlags&) override
    {
        if (++blocks_ == 2) throw std::runtime_error("out of ideas");
    }

private:
    int blocks_ = 0;
};
const AudioFilterRegistrar kScriptThrows(
    [] {
        return std::make_shared<AudioFilterDescriptor>(L"Test Script Throws", 1, 99, L"zeltest.ScriptThrows", zel::utility::Guid(),
                                                       false, 0, false, 0);
    },
    [](const WString&) -> std::shared_ptr<AudioFilter> { return std::make_shared<TestScriptThrows>(); });

struct Result {
    int status;
    std::string out, err;
};

Result Host(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = RunZelHost(args, out, err, false);
    return {status, out.str(), err.str()};
}

class ZelHostScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zelhost-script-XXXXXX";
        dir_ = mkdtemp(name);
        // Two seconds of a stereo 16-bit tone, made with sox.
        ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + Path("in.wav") + " synth 2 sine 330 sine 550 gain -3").c_str()), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Script(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name)) << text;
        return Path(name);
    }
    std::string dir_;
};

const char* const kApplyAndCompare = R"(
local effect, preset = arg[1], arg[2]
local p = AudioFilterProcessor.new()
local names = p:getPresets(effect)
print("presets", #names)
local input = WaveFile.new(arg[3])
p:addEventListener("AudioFilterProcessor.ProcessingCompleted", function(e)
  print("processed", e.input == arg[3], e.audioFilter, e.preset, e.output == arg[4])
  p:compare(input, effect, preset, WaveFile.new(arg[5]))
end)
p:addEventListener("AudioFilterProcessor.ComparisonCompleted", function(e)
  print("compared", e.baseline == arg[5], e.difference)
end)
p:process(input, effect, preset, WaveFile.new(arg[4]))
print("started")
)";

TEST_F(ZelHostScript, ProcessesAndComparesWithABaselineFromApply)
{
    ASSERT_EQ(Host({"apply", "Distortion", "-p", "Tape Drive", Path("in.wav"), Path("baseline.wav")}).status, kExitOK);
    const std::string script = Script("apply.lua", kApplyAndCompare);
    auto r = Host({"script", script, "Distortion", "Tape Drive", Path("in.wav"), Path("out.wav"), Path("baseline.wav")});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    EXPECT_EQ(r.out, "presets\t10\nstarted\nprocessed\ttrue\tDistortion\tTape Drive\ttrue\ncompared\ttrue\t0.0\n");
    // The script's own output compared with the same baseline: identical too.
    r = Host({"script", script, "Distortion", "Tape Drive", Path("in.wav"), Path("out2.wav"), Path("out.wav")});
    EXPECT_NE(r.out.find("compared\ttrue\t0.0\n"), std::string::npos) << r.out;

    // Another preset's output as the baseline differs.
    ASSERT_EQ(Host({"apply", "Distortion", "-p", "Snakeskin", Path("in.wav"), Path("other.wav")}).status, kExitOK);
    r = Host({"script", script, "Distortion", "Tape Drive", Path("in.wav"), Path("out3.wav"), Path("other.wav")});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    const auto at = r.out.find("compared\ttrue\t");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_GT(std::stod(r.out.substr(at + 14)), 0.01);
}

TEST_F(ZelHostScript, FailuresAreScriptErrorsOrFailedJobs)
{
    struct Case {
        std::string name, text;
        int status;
        std::string err;
    };
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + Path("short.wav") + " synth 1 sine 330").c_str()), 0);
    const std::vector<Case> cases = {
        {"syntax", "print(", kExitUsage, "syntax.lua:1:"},
        {"missing-file", "local w = WaveFile.new('none.wav')\nprint(w.filePath)\nprint(w.sampleRate)\n", kExitUsage,
         "missing-file.lua:3: could not open the wave file 'none.wav'"},
        {"no-effect", "AudioFilterProcessor.new():getPresets('distortion')\n", kExitUsage,
         "no-effect.lua:1: Audio filter 'distortion' not found."},
        {"no-preset",
         "local p = AudioFilterProcessor.new()\np:process(WaveFile.new(arg[1]), 'Distortion', 'Nope', WaveFile.new(arg[2]))\n",
         kExitUsage, "Preset 'Nope' not found."},
        {"same-output",
         "local p = AudioFilterProcessor.new()\np:process(WaveFile.new(arg[1]), 'Distortion', 'Tape Drive', WaveFile.new(arg[1]))\n",
         kExitUsage, "is the input file."},
        {"other-baseline",
         "local p = AudioFilterProcessor.new()\np:compare(WaveFile.new(arg[1]), 'Distortion', 'Tape Drive', WaveFile.new(arg[3]))\n",
         kExitUsage, "does not have the input's channel count, sample rate and length."},
        {"failed-job",
         "local p = AudioFilterProcessor.new()\n"
         "p:addEventListener('AudioFilterProcessor.ProcessingFailed', function(e) print('failed', e.error) end)\n"
         "p:process(WaveFile.new(arg[1]), 'Test Script Throws', 'Boom', WaveFile.new(arg[2]))\n",
         kExitProcessing, ""},
        {"listener-error",
         "local p = AudioFilterProcessor.new()\n"
         "p:addEventListener('AudioFilterProcessor.ProcessingCompleted', function(e) error('listener broke') end)\n"
         "p:process(WaveFile.new(arg[1]), 'Distortion', 'Tape Drive', WaveFile.new(arg[2]))\n",
         kExitUsage, "listener broke"},
    };
    for (const auto& c : cases) {
        const auto r = Host({"script", Script(c.name + ".lua", c.text), Path("in.wav"), Path(c.name + ".wav"), Path("short.wav")});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        if (c.name == "failed-job") {
            EXPECT_EQ(r.out, "failed\tout of ideas\n");
        }
    }
    EXPECT_EQ(Host({"script"}).status, kExitUsage);
    EXPECT_EQ(Host({"script", Path("none.lua")}).status, kExitUsage);
    EXPECT_NE(Host({"help", "script"}).out.find("AudioFilterProcessor.new()"), std::string::npos);
}

TEST_F(ZelHostScript, VirtualFilterEventsArriveInOrder)
{
    const std::string text = R"(
for _, t in ipairs({VirtualAudioFilterEvent.EVENT_CONSTRUCTED, VirtualAudioFilterEvent.EVENT_RESUMED,
                    VirtualAudioFilterEvent.EVENT_SUSPENDED, VirtualAudioFilterEvent.EVENT_DESTROYED}) do
  addEventListener(t, function(e) print(e.type) end)
end
local v = VirtualAudioFilter.new()
v.latency = 480
print(v.displayName, v.latency, v:setInputFile(arg[1]), v:setOutputFile(arg[1]))
v = nil
collectgarbage()
)";
    const auto r = Host({"script", Script("events.lua", text), Path("in.wav")});
    EXPECT_EQ(r.status, kExitOK) << r.err;
    // A new filter starts suspended, so it takes bindings; the recording may not overwrite the
    // file it plays.
    EXPECT_EQ(r.out, "Virtual Audio Filter\t480\ttrue\tfalse\nVirtualAudioFilterEvent.Constructed\n"
                     "VirtualAudioFilterEvent.Destroyed\n")
        << r.err;
}

}  // namespace
}  // namespace zelhost
