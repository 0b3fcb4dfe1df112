// zelhost script: scripts drive the library's script objects, receive their events, and end
// with the exit status of how they ran.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ZelHost.h"
#include "ZelhostBinary.h"
#include "scripting/TestEffects.h"
#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelhost {
namespace {

using namespace zelaudiofilters;

// One preset, and a pass that fails at its second block.
class TestScriptThrows : public zeltest::offline::TestFilterBase {
public:
    // The id has to match the one given to the registrar's descriptor below; scripts select the
    // filter by its display name, as the failed-job case does.
    TestScriptThrows() : TestFilterBase(L"zeltest.ScriptThrows", L"Test Script Throws") {}
    int GetNumFactoryPresets() override { return 1; }
    WString GetFactoryPresetName(int index) override { return index == 0 ? L"Boom" : L""; }
    void SetFactoryPreset(int) override {}
    void Process(float**, float**, int, SilenceFlags, SilenceFlags&) override
    {
        // The first block passes and the second throws, so the job fails after processing has
        // begun. The text reaches the script as e.error of the ProcessingFailed event.
        if (++blocks_ == 2) throw std::runtime_error("out of ideas");
    }

private:
    // Blocks seen by this instance, counted before the comparison, so the exception comes at the
    // call that makes it 2.
    int blocks_ = 0;
};
// A namespace-scope object, so the filter is registered before main runs the tests. The second
// function makes a new filter per call, which starts the block count again at 0.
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

// Runs the host inside the test process and gathers what it wrote to both streams. The strings are
// copied out only after RunZelHost has returned, so they hold the complete output.
Result Host(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = RunZelHost(args, out, err, false);
    return {status, out.str(), err.str()};
}

// Googletest builds a new fixture for each test, so tests can reuse names such as out.wav without
// seeing each other's files.
class ZelHostScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/zelhost-script-XXXXXX";
        dir_ = mkdtemp(name);
        // Two seconds of a stereo 16-bit tone, made with sox.
        ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + Path("in.wav") + " synth 2 sine 330 sine 550 gain -3").c_str()), 0);
    }
    // Removes the directory with everything in it, so tests need not delete the scripts and
    // recordings they create.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Script(const std::string& name, const std::string& text) const
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the host is given its path.
        std::ofstream(Path(name)) << text;
        return Path(name);
    }
    std::string dir_;
};

// Arguments are effect, preset, input, output and baseline, in that order. The comparison is
// started from the completion listener, so one run covers a job queued by another job's event.
// compare is given the input, effect and preset, not the output file just written.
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
    // The baseline comes from the apply command, so a difference of zero below shows that apply
    // and the script objects produce the same audio.
    ASSERT_EQ(Host({"apply", "Distortion", "-p", "Tape Drive", Path("in.wav"), Path("baseline.wav")}).status, kExitOK);
    const std::string script = Script("apply.lua", kApplyAndCompare);
    auto r = Host({"script", script, "Distortion", "Tape Drive", Path("in.wav"), Path("out.wav"), Path("baseline.wav")});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    // "started" stands before "processed" although process was called first: listeners run after
    // the script's main chunk has ended. The exact text also pins the order of the two events.
    EXPECT_EQ(r.out, "presets\t10\nstarted\nprocessed\ttrue\tDistortion\tTape Drive\ttrue\ncompared\ttrue\t0.0\n");
    // The script's own output compared with the same baseline: identical too.
    r = Host({"script", script, "Distortion", "Tape Drive", Path("in.wav"), Path("out2.wav"), Path("out.wav")});
    // Only the comparison line matters here; out.wav was written by the previous run and now
    // serves as the baseline.
    EXPECT_NE(r.out.find("compared\ttrue\t0.0\n"), std::string::npos) << r.out;

    // Another preset's output as the baseline differs.
    ASSERT_EQ(Host({"apply", "Distortion", "-p", "Snakeskin", Path("in.wav"), Path("other.wav")}).status, kExitOK);
    r = Host({"script", script, "Distortion", "Tape Drive", Path("in.wav"), Path("out3.wav"), Path("other.wav")});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    const auto at = r.out.find("compared\ttrue\t");
    ASSERT_NE(at, std::string::npos) << r.out;
    // "compared", a tab, "true" and a tab make 8 + 1 + 4 + 1 = 14 characters, so the number starts
    // at at + 14; stod stops at the newline. A change to the searched text must change this offset
    // too.
    EXPECT_GT(std::stod(r.out.substr(at + 14)), 0.01);
}

TEST_F(ZelHostScript, FailuresAreScriptErrorsOrFailedJobs)
{
    struct Case {
        // The name is also used for the script file and the output recording, so it must be unique
        // among the cases and valid in a file name.
        std::string name, text;
        int status;
        // A fragment searched for in the error output, not the full message, so paths that vary
        // between runs can be left out.
        std::string err;
    };
    // One second against the two of in.wav, with the same rate and channel count, so length alone
    // makes it unfit as a baseline: 44100 frames against 88200.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + Path("short.wav") + " synth 1 sine 330").c_str()), 0);
    // Named so that the script reaches it as arg[1] .. '.aiff'; sox picks the output format from
    // the extension.
    ASSERT_EQ(std::system(("sox " + Path("in.wav") + " " + Path("in.wav.aiff")).c_str()), 0);
    const std::vector<Case> cases = {
        {"syntax", "print(", kExitUsage, "syntax.lua:1:"},
        {"missing-file", "local w = WaveFile.new('none.wav')\nprint(w.filePath)\nprint(w.sampleRate)\n", kExitUsage,
         "missing-file.lua:3: could not open the wave file 'none.wav'"},
        {"aiff-file", "print(WaveFile.new(arg[1] .. '.aiff').sampleRate)\n", kExitUsage,
         ".aiff': it is an AIFF file; script objects read WAVE files only"},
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
        // All cases get the same three arguments: the input, an output of their own, and the short
        // recording that only other-baseline uses.
        const auto r = Host({"script", Script(c.name + ".lua", c.text), Path("in.wav"), Path(c.name + ".wav"), Path("short.wav")});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        if (c.name == "failed-job") {
            // Shows that the failure event was delivered with the exception's own text, besides
            // the exit status.
            EXPECT_EQ(r.out, "failed\tout of ideas\n");
        }
    }
    // No script named, then a script that does not exist: both count as wrong usage.
    EXPECT_EQ(Host({"script"}).status, kExitUsage);
    EXPECT_EQ(Host({"script", Path("none.lua")}).status, kExitUsage);
    EXPECT_NE(Host({"help", "script"}).out.find("AudioFilterProcessor.new()"), std::string::npos);
}

#ifdef ZELHOST_PATH
// Run by the built binary: a crash would otherwise take the test program with it.
TEST_F(ZelHostScript, ManyArgumentsReachTheScript)
{
    // Lua guarantees a C function only 20 free stack slots, so a host passing 300 arguments has to
    // grow the stack before pushing them.
    const std::string script = Script("count.lua", "print(#arg, select('#', ...), arg[300])\n");
    std::vector<std::string> args = {"script", script};
    for (int i = 1; i <= 300; ++i) args.push_back(std::to_string(i));
    const auto r = zelhost_binary::Zelhost(args);
    EXPECT_EQ(r.status, kExitOK) << r.err;
}
#endif

// Lua does not verify precompiled chunks, so damaged ones crash it: scripts and whatever they
// load are taken as source only.
TEST_F(ZelHostScript, PrecompiledChunksAreRefused)
{
    // Lets Lua write the chunk itself, so its format fits the Lua version in use. The file is
    // opened in binary mode because the dump is not text.
    const std::string dump = Script("dump.lua", "local f = assert(io.open(arg[1], 'wb'))\n"
                                                "f:write(string.dump(function() print('ran') end))\nf:close()\n");
    ASSERT_EQ(Host({"script", dump, Path("chunk.luac")}).status, kExitOK);
    // The copy has the .lua ending that the '/?.lua' search pattern in the next script needs for
    // require to find it as chunkmod.
    ASSERT_TRUE(std::filesystem::copy_file(Path("chunk.luac"), Path("chunkmod.lua")));

    auto r = Host({"script", Path("chunk.luac")});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.err.find("attempt to load a binary chunk"), std::string::npos) << r.err;

    // Tries six ways to load the chunk: load with the default, 'b' and 'bt' modes, loadfile,
    // dofile and require. The first four return nil and a message; the last two raise errors,
    // hence pcall. The final line checks that source text still loads and prints 2.
    const std::string loads = Script("loads.lua", R"(
local chunk = string.dump(function() print('ran') end)
print(load(chunk))
print(load(chunk, 'c', 'b'))
print(load(chunk, 'c', 'bt', {}))
print(loadfile(arg[1], 'b'))
print(pcall(dofile, arg[1]))
package.path = arg[2] .. '/?.lua'
print(pcall(require, 'chunkmod'))
print(load('return 1 + 1', 'text', 't', {})())
)");
    r = Host({"script", loads, Path("chunk.luac"), dir_});
    // Refusals are returned or caught by pcall, so the script itself must finish normally.
    ASSERT_EQ(r.status, kExitOK) << r.err;
    const std::string& out = r.out;
    // Only dofile and require would execute the chunk's body, and that would print this word.
    EXPECT_EQ(out.find("ran"), std::string::npos) << out;
    std::istringstream lines(out);
    std::string line;
    // Counts output lines holding the message; the comparison adds 1 or 0 per line.
    int refused = 0;
    while (std::getline(lines, line)) refused += line.find("attempt to load a binary chunk") != std::string::npos;
    EXPECT_EQ(refused, 6) << out;
    EXPECT_NE(out.find("\n2\n"), std::string::npos) << out;
}

// Errors that are not texts, and memory errors, still say where the script was.
TEST_F(ZelHostScript, EveryErrorNamesFileAndLine)
{
    struct Case {
        // The expected position and text together, as "file:line: message".
        std::string name, text, where;
    };
    const std::vector<Case> cases = {
        {"table", "local x = 1\nerror({code = 7})\n", "table.lua:2: (error object is a table value)"},
        {"tostring", "local e = setmetatable({}, {__tostring = function() return 'custom' end})\n\nerror(e)\n",
         "tostring.lua:3: custom"},
        {"listener", "addEventListener('VirtualAudioFilterEvent.Constructed', function(e)\n  error(false)\nend)\n"
                     "local v = VirtualAudioFilter.new()\n",
         "listener.lua:2: (error object is a boolean value)"},
    };
    for (const auto& c : cases) {
        const auto r = Host({"script", Script(c.name + ".lua", c.text)});
        EXPECT_EQ(r.status, kExitUsage) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.where), std::string::npos) << c.name << ": " << r.err;
    }
}

#if defined(ZELHOST_PATH) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Run by the binary with its address space capped at 1 GiB, so that allocations fail as when
// memory runs out (the sanitizers' shadow memory cannot live under such a cap). One request
// is refused by the auxiliary library (string.rep), the other by Lua's core (a concatenation),
// which calls no message handler.
TEST_F(ZelHostScript, MemoryErrorsNameFileAndLine)
{
    // 1.5e9 bytes exceed the cap of 1073741824 in a single request. In the second case 4e8 bytes
    // fit, but the concatenation needs another 8e8 while s is still alive, 1.2e9 in total.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"local s = string.rep('x', 1.5e9)\n", "rep.lua:1: not enough memory"},
        {"local s = string.rep('x', 4e8)\nlocal t = s .. s\n", "concat.lua:2: not enough memory"},
    };
    for (const auto& [text, where] : cases) {
        // The script name is the part before the first colon, "rep.lua" for the first case, so the
        // file written and the position expected cannot drift apart.
        const std::string name = where.substr(0, where.find(':'));
        // ulimit -v counts in KiB: 1048576 KiB is 1 GiB. It applies to the shell that std::system
        // starts, not to the test program, and exec puts the binary in that shell's place under
        // the same limit.
        const std::string command = "ulimit -v 1048576 && exec " + std::string(ZELHOST_PATH) + " script " +
                                    Script(name, text) + " 2>" + Path(name + ".err");
        // std::system returns a wait status, from which the exit code must be extracted before it
        // can be compared.
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), kExitUsage) << name;
        std::ostringstream read;
        read << std::ifstream(Path(name + ".err")).rdbuf();
        const std::string err = read.str();
        EXPECT_NE(err.find(where), std::string::npos) << name << ": " << err;
    }
}
#endif

TEST_F(ZelHostScript, AnEmptyPresetRunsTheEffectAtItsDefaults)
{
    // Effects such as Enhance Speech have no factory presets at all; "" is then their defaults.
    const std::string text = R"(
local p = AudioFilterProcessor.new()
p:addEventListener('AudioFilterProcessor.ProcessingCompleted', function(e) print('done', e.preset == '') end)
p:process(WaveFile.new(arg[1]), 'Highpass', '', WaveFile.new(arg[2]))
)";
    auto r = Host({"script", Script("defaults.lua", text), Path("in.wav"), Path("script.wav")});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    EXPECT_NE(r.out.find("done\ttrue\n"), std::string::npos) << r.out;
    // Without -p, apply also uses the effect's defaults, so its output can serve as the baseline
    // for the empty preset.
    ASSERT_EQ(Host({"apply", "Highpass", Path("in.wav"), Path("apply.wav")}).status, kExitOK);
    const std::string compare = R"(
local p = AudioFilterProcessor.new()
p:addEventListener('AudioFilterProcessor.ComparisonCompleted', function(e) print('difference', e.difference) end)
p:compare(WaveFile.new(arg[1]), 'Highpass', '', WaveFile.new(arg[2]))
)";
    r = Host({"script", Script("compare.lua", compare), Path("in.wav"), Path("apply.wav")});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    // Zero means that an empty preset in a script and a missing -p in apply lead to the same
    // settings.
    EXPECT_EQ(r.out, "difference\t0.0\n");
}

TEST_F(ZelHostScript, HelpDescribesEveryClassAndTheScriptsRights)
{
    const std::string help = Host({"help", "script"}).out;
    // The newline after "obj.latency: integer" is part of the check: it rules out a ", read-only"
    // suffix like the one on sampleRate, since scripts may set latency.
    for (const char* text :
         {"full rights", "os.execute", "precompiled chunk is refused", "WaveFile.new(filePath: string)",
          "Create a new wave file object referencing a file on disk.",
          "Represents a wave file on disk and can be used to retrieve basic metadata.", "obj.sampleRate: integer, read-only",
          "obj.channelLayout", "obj:process(input: WaveFile, audioFilter: string, preset: string, output: WaveFile) -> boolean",
          "obj:compare(", "obj:getPresets(audioFilter: string) -> list", "obj:setOutputFile(filePath: string) -> boolean",
          "obj.latency: integer\n", "VirtualAudioFilterEvent.EVENT_RESUMED = \"VirtualAudioFilterEvent.Resumed\"",
          "AudioFilterProcessor.ProcessingCompleted", "difference"})
        EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
    // The general help keeps to the commands.
    EXPECT_EQ(Host({"help"}).out.find("Script classes"), std::string::npos);
    // Both spellings must print the same text, so the checks above cover the two of them.
    EXPECT_EQ(Host({"script", "--help"}).out, help);
}

TEST_F(ZelHostScript, VirtualFilterEventsArriveInOrder)
{
    // Listens for four event types, though only two are expected, so an unwanted Resumed or
    // Suspended would show in the output. Dropping the only reference and forcing a collection
    // destroys the filter at a known point; events are still delivered after the main chunk, which
    // is why the printed properties come first.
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
