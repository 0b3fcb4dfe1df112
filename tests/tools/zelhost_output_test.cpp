// The built zelhost binary writing and reading files: scripts get the guarantees of apply,
// every terminating signal removes the temporary file, the integer and AIFF outputs, and the
// header scan agreeing with the library's reader.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef ZELHOST_PATH
#include "FloatWaveFiles.h"
#include "ZelhostBinary.h"

namespace {

namespace fs = std::filesystem;
using namespace zelhost_binary;
using namespace float_wave_files;

class ZelHostOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zelhost-output-XXXXXX";
        dir_ = mkdtemp(name);
    }
    void TearDown() override
    {
        // With an error code, remove_all reports trouble through it instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void WriteText(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }
    // Returns an empty string when the file can't be opened, so a missing file and an empty one
    // look alike; the tests compare with known content or sizes.
    std::string Read(const std::string& name) const
    {
        std::string text;
        if (FILE* f = std::fopen(Path(name).c_str(), "rb")) {
            char buffer[4096];
            while (const auto n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        // Directory order is unspecified. Sorted names can be compared with a literal list, in
        // which names with a leading dot come first.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Looks for the marker in the middle of names such as .out.wav.zelhost-123-1234abc0, whatever
    // the output is called.
    bool HasTempFile() const
    {
        for (const auto& name : Names())
            if (name.find(".zelhost-") != std::string::npos) return true;
        return false;
    }
    // Waits until a temporary file exists (the job is writing); false after 20 s.
    bool WaitForTempFile() const
    {
        for (int i = 0; i < 4000; ++i) {
            if (HasTempFile()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::string Script(const std::string& name, const std::string& text) const
    {
        WriteText(name, text);
        return Path(name);
    }
    std::string dir_;
};

// Takes the input path, the output path, the effect and the preset as arg[1] to arg[4], so the
// tests list them in that order after the script's own path.
constexpr char kProcess[] =
    "local p = AudioFilterProcessor.new()\n"
    "p:addEventListener('AudioFilterProcessor.ProcessingFailed', function(e) print('failed', e.error) end)\n"
    "p:process(WaveFile.new(arg[1]), arg[3], arg[4], WaveFile.new(arg[2]))\n";

// A stereo float WAVE of n frames of a 0.5 sine at 1 kHz (48 kHz).
void SineWave(const std::string& path, std::size_t frames, float amplitude = 0.5f, std::size_t channels = 2)
{
    Planes planes(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            planes[c][i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
    WriteWave(path, planes);
}

TEST_F(ZelHostOutput, AnInterruptedScriptLeavesAnEarlierOutIntact)
{
    // Twenty seconds of stereo give the job enough work to still be running when the signal comes.
    Write("in.wav", Wave(2, 20 * 48000));
    WriteText("out.wav", "earlier");
    const std::string script = Script("s.lua", kProcess);
    int errPipe = -1;
    const pid_t pid = Start({"script", script, Path("in.wav"), Path("out.wav"), "Distortion", "Tape Drive"}, errPipe);
    // The check has to stand before kill: a pid of -1 from a failed start would send the signal to
    // every process the user may signal.
    ASSERT_GT(pid, 0);
    // Before the temporary file exists, an interrupt would say nothing about its removal.
    ASSERT_TRUE(WaitForTempFile());
    kill(pid, SIGINT);
    const auto r = Finish(pid, errPipe);
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(Read("out.wav"), "earlier");
    // Listing the whole directory also catches leftovers under an unexpected name.
    EXPECT_EQ(Names(), (std::vector<std::string>{"in.wav", "out.wav", "s.lua"}));
}

TEST_F(ZelHostOutput, ARefusedScriptCallLeavesOutAsItWas)
{
    Write("in.wav", Wave(2, 4800));
    Write("mono.wav", Wave(1, 4800));
    Write("six.wav", Wave(6, 4800, 0x3F));
    auto absurd = Wave(2, 100);
    // The rate field starts at byte 24: 12 bytes of RIFF header, 8 of chunk header and 4 for
    // format and channel count. It is little-endian, so these bytes read 0xEE6B2800.
    absurd[24] = 0x00, absurd[25] = 0x28, absurd[26] = 0x6B, absurd[27] = 0xEE;  // 4e9 Hz
    Write("absurd.wav", absurd);
    // Needs sox on the path; a result other than 0 stops the test before the AIFF case can fail
    // for a lack of input.
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + Path("in.aif") + " synth 0.1 sine 330").c_str()), 0);
    WriteText("out.wav", "earlier");
    const std::string script = Script("s.lua", kProcess);
    struct Case {
        std::string in, out, effect, preset, text;
    };
    // The misspelled names have to stay misspelled, since those cases depend on nothing matching
    // them. The others are refused for the channel count, the sample rate, the file type or the
    // missing output directory.
    const std::vector<Case> cases = {
        {"in.wav", "out.wav", "Distortion", "Defualt", "Preset 'Defualt' not found."},
        {"in.wav", "out.wav", "Hihgpass", "", "Audio filter 'Hihgpass' not found."},
        {"six.wav", "out.wav", "Convolution Reverb", "(Default)", "does not take 6-channel audio"},
        {"mono.wav", "out.wav", "Balance", "(Default)", "does not take 1-channel audio"},
        {"absurd.wav", "out.wav", "Mastering", "Club Master", "Hz is outside 1000 .. 1536000 Hz"},
        {"in.aif", "out.wav", "Distortion", "Tape Drive", "it is an AIFF file; script objects read WAVE files only"},
        {"in.wav", "missing/x.wav", "Distortion", "Tape Drive", "does not exist"},
    };
    for (const auto& c : cases) {
        const auto r = Zelhost({"script", script, Path(c.in), Path(c.out), c.effect, c.preset});
        EXPECT_EQ(r.status, 1) << c.in << " " << c.effect << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        // Holds for the last case as well, which names a different output and must not touch this
        // one.
        EXPECT_EQ(Read("out.wav"), "earlier") << c.in << " " << c.effect;
    }
    // The missing output directory is reported, not created.
    EXPECT_FALSE(fs::exists(Path("missing")));
    EXPECT_FALSE(HasTempFile());
    // The WaveFile class names an AIFF file for what it is.
    const auto r = Zelhost({"script", Script("rate.lua", "print(WaveFile.new(arg[1]).sampleRate)\n"), Path("in.aif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is an AIFF file; script objects read WAVE files only"), std::string::npos) << r.err;
}

TEST_F(ZelHostOutput, ScriptAndApplyWriteTheSameFileAndOneCompleteFileWhenRacing)
{
    Write("in.wav", Wave(2, 5 * 48000));
    const std::string script = Script("s.lua", kProcess);
    // These two files serve as references: the script's output is compared with them byte for
    // byte, first alone and then after the race.
    ASSERT_EQ(Zelhost({"apply", "Distortion", "-p", "Tape Drive", Path("in.wav"), Path("apply.wav")}).status, 0);
    ASSERT_EQ(Zelhost({"apply", "Distortion", "-p", "Snakeskin", Path("in.wav"), Path("other.wav")}).status, 0);
    auto r = Zelhost({"script", script, Path("in.wav"), Path("script.wav"), "Distortion", "Tape Drive"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("script.wav"), Read("apply.wav"));

    // Two scripts writing one OUT at once: each renames its own complete file onto it.
    int pipeA = -1, pipeB = -1;
    // Both processes are started before either is waited for, so their work can overlap.
    const pid_t a = Start({"script", script, Path("in.wav"), Path("out.wav"), "Distortion", "Tape Drive"}, pipeA);
    const pid_t b = Start({"script", script, Path("in.wav"), Path("out.wav"), "Distortion", "Snakeskin"}, pipeB);
    EXPECT_EQ(Finish(a, pipeA).status, 0);
    EXPECT_EQ(Finish(b, pipeB).status, 0);
    const std::string out = Read("out.wav");
    // Which one renames last is left open. A file mixed from both would equal neither reference.
    EXPECT_TRUE(out == Read("apply.wav") || out == Read("other.wav"));
    EXPECT_FALSE(HasTempFile());
}

TEST_F(ZelHostOutput, EveryTerminatingSignalRemovesTheTemporaryFile)
{
    Write("in.wav", Wave(2, 20 * 48000));
    // The default action of these signals ends a process without cleaning up. SIGINT is covered by
    // the script test above.
    for (const int signal : {SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1}) {
        // Written afresh in each round, so a damaged file from one signal can't affect the next.
        WriteText("out.wav", "earlier");
        int errPipe = -1;
        // A block size of 1 on twenty seconds of audio keeps the job busy long enough to be caught
        // in the middle.
        const pid_t pid = Start({"apply", "Highpass", "--block", "1", Path("in.wav"), Path("out.wav")}, errPipe);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForTempFile()) << signal;
        kill(pid, signal);
        const auto r = Finish(pid, errPipe);
        // For example 129 for SIGHUP, which is 1, and 141 for SIGPIPE, which is 13.
        EXPECT_EQ(r.status, 128 + signal) << r.err;
        EXPECT_EQ(Read("out.wav"), "earlier") << signal;
        EXPECT_EQ(Names(), (std::vector<std::string>{"in.wav", "out.wav"})) << signal;
    }
}

TEST_F(ZelHostOutput, AFileSizeLimitIsTheFileTooLargeRefusal)
{
    Write("in.wav", Wave(2, 48000));
    WriteText("out.wav", "earlier");
    // The size limit with SIGXFSZ at its default action, which would kill the process.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so the default has to be restored here
        // whatever the test runner was started with.
        signal(SIGXFSZ, SIG_DFL);
        // The limit is in bytes. 48000 stereo frames as floats need 384000, so the write fails
        // well before the end. It is set in the child, which leaves the test process unlimited.
        const rlimit limit{20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        execl(ZELHOST_PATH, ZELHOST_PATH, "apply", "Highpass", Path("in.wav").c_str(), Path("out.wav").c_str(), nullptr);
        // Reached when execl fails. _exit leaves without running the exit handlers or flushing the
        // buffers copied from the test process.
        _exit(127);
    }
    // The parent has to give up its own write end, or reading the pipe would wait for an end of
    // file that doesn't come.
    close(fds[1]);
    const auto r = Finish(pid, fds[0]);
    // An ordinary exit with the processing status, not a death by SIGXFSZ.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("write error: file too large"), std::string::npos) << r.err;
    EXPECT_EQ(Read("out.wav"), "earlier");
    EXPECT_EQ(Names(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST_F(ZelHostOutput, TemporaryFilesOfEndedProcessesAreRemoved)
{
    Write("in.wav", Wave(2, 4800));
    // The id of a process that has ended.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    // Waiting reaps the child. Until then it would remain as a zombie and its id would still count
    // as a process.
    waitpid(gone, nullptr, 0);
    // The name is built from a dot, the output's file name, the marker, the process id and a
    // suffix. The three files vary the id and the output name, one at a time.
    const std::string stale = ".out.wav.zelhost-" + std::to_string(gone) + "-1234abc0";
    const std::string live = ".out.wav.zelhost-" + std::to_string(getpid()) + "-1234abc0";
    const std::string other = ".other.wav.zelhost-" + std::to_string(gone) + "-1234abc0";
    for (const auto& name : {stale, live, other}) WriteText(name, "left behind");
    ASSERT_EQ(Zelhost({"apply", "Highpass", Path("in.wav"), Path("out.wav")}).status, 0);
    // Just the stale file goes: live carries the id of this running test, and other belongs to a
    // different output. The list is in sorted order, .other before .out.
    EXPECT_EQ(Names(), (std::vector<std::string>{other, live, "in.wav", "out.wav"}));
}

// memcpy avoids an unaligned read. The value comes out in the host's byte order, so on a
// little-endian machine it matches the WAVE fields; at + 4 must not pass the end of bytes.
std::uint32_t U32At(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::uint16_t U16At(const std::string& bytes, std::size_t at)
{
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

TEST_F(ZelHostOutput, IntegerAndAiffOutputs)
{
    SineWave(Path("in.wav"), 4800);
    const Planes source = ReadWave(Path("in.wav"));
    struct Case {
        std::vector<std::string> options;
        std::string out;
        double step;  // one quantisation step
    };
    // A step of 0 marks the float outputs, for which the fixed floor in the comparison below
    // applies. The floor also governs 32-bit, where 1.5 steps are about 7e-10.
    const std::vector<Case> cases = {
        {{"-b", "16"}, "s16.wav", 1.0 / 32768},   {{"-b", "24"}, "s24.wav", 1.0 / 8388608},
        {{"-b", "32"}, "s32.wav", 1.0 / 2147483648.0}, {{}, "float.aif", 0.0},
        {{"-b", "16"}, "s16.aiff", 1.0 / 32768},  {{"-e", "float"}, "float.wav", 0.0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(Path("in.wav"));
        args.push_back(Path(c.out));
        auto r = Zelhost(args);
        ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.out;
        // Read back by sox, an independent reader, as 32-bit float.
        const std::string raw = Path(c.out + ".f32");
        // -D switches off sox's own dither, which would otherwise be added to the error being
        // measured.
        ASSERT_EQ(std::system(("sox -D " + Path(c.out) + " -t f32 " + raw).c_str()), 0) << c.out;
        const std::string bytes = Read(c.out + ".f32");
        ASSERT_EQ(bytes.size(), 4800u * 2 * 4) << c.out;
        double worst = 0.0;
        for (std::size_t i = 0; i < 4800; ++i)
            for (std::size_t ch = 0; ch < 2; ++ch) {
                float v;
                // The raw file is interleaved while source is planar: frame 10 of channel 1 starts
                // at byte (10 * 2 + 1) * 4 = 84.
                std::memcpy(&v, bytes.data() + (i * 2 + ch) * 4, 4);
                worst = std::max(worst, std::fabs(static_cast<double>(v) - source[ch][i]));
            }
        // Rounding plus triangular dither stays within 1.5 steps; float is exact up to the half
        // step of a float near 0.5 that sox's own 32-bit integer path adds.
        EXPECT_LE(worst, std::max(c.step * 1.5, 3.0e-8)) << c.out;
        // Plain rounding errs by half a step at most, so a larger error shows that dither was
        // added. The 32-bit and float cases have steps below 2^-23 and are left out.
        if (c.step >= 1.0 / 8388608) {
            EXPECT_GT(worst, c.step * 0.5) << c.out << ": no dither?";
        }
    }
    // The 16-bit WAVE: plain PCM format, 4-byte frames.
    const std::string s16 = Read("s16.wav");
    // The offsets assume the 44-byte header: 12 bytes of RIFF header, 8 + 16 for fmt and 8 for the
    // data chunk's header.
    EXPECT_EQ(s16.substr(0, 4), "RIFF");
    EXPECT_EQ(U16At(s16, 20), 1);       // PCM
    EXPECT_EQ(U16At(s16, 32), 4);       // block align
    EXPECT_EQ(U16At(s16, 34), 16);      // bits
    EXPECT_EQ(s16.substr(36, 4), "data");
    EXPECT_EQ(U32At(s16, 40), 4800u * 4);
    EXPECT_EQ(s16.size(), 44u + 4800 * 4);
    // The form type stands at byte 8. Float samples need the AIFC variant, while 16-bit integers
    // fit plain AIFF.
    EXPECT_EQ(Read("float.aif").substr(8, 4), "AIFC");
    EXPECT_EQ(Read("s16.aiff").substr(8, 4), "AIFF");

    // Three usage errors: a bit depth that isn't offered, an unknown encoding, and 16 bits asked
    // for together with float.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"-b", "8"}, {"-e", "pcm"}, {"-b", "16", "-e", "float"}}) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), bad.begin(), bad.end());
        args.push_back(Path("in.wav"));
        args.push_back(Path("bad.wav"));
        EXPECT_EQ(Zelhost(args).status, 1) << bad[1];
    }
    EXPECT_FALSE(fs::exists(Path("bad.wav")));
}

// A 24-bit PCM WAVE (plain fmt chunk) of the given codes, frame by frame.
std::vector<std::uint8_t> Int24Wave(std::uint32_t channels, const std::vector<std::uint32_t>& codes)
{
    const auto dataBytes = static_cast<std::uint32_t>(codes.size() * 3);
    std::vector<std::uint8_t> b;
    PutId(b, "RIFF");
    // The RIFF size counts what follows the field, pad byte included: one mono frame has 3 data
    // bytes and gives 4 + 8 + 16 + 8 + 3 + 1 = 40. The data chunk's own size leaves the pad out.
    Put32(b, 4 + 8 + 16 + 8 + dataBytes + (dataBytes & 1));
    PutId(b, "WAVE");
    PutId(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, 48000);
    Put32(b, 48000 * 3 * channels);
    Put16(b, 3 * channels);
    Put16(b, 24);
    PutId(b, "data");
    Put32(b, dataBytes);
    // The low byte goes first and the top 8 bits of the code are dropped: 0x800000 becomes 00 00
    // 80.
    for (const std::uint32_t code : codes)
        for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>(code >> (8 * k)));
    if (dataBytes & 1) b.push_back(0);
    return b;
}

TEST_F(ZelHostOutput, EachInt24CodeIsWrittenAsItsExactFloat)
{
    // The whole file, byte for byte: the float WAVE header (18-byte fmt, fact, data) and each
    // sample code / 2^23, for channel counts, lengths and blocks around the converters' widths.
    struct Case {
        std::uint32_t channels, frames;
        std::vector<std::string> options;
    };
    // The zero-frame case has to produce a header with an empty data chunk, and the last case cuts
    // 100 frames into blocks of 7, which leaves a remainder of 2.
    const std::vector<Case> cases = {
        {1, 8192 + 8 + 7, {}}, {2, 2 * 8192 + 3, {}}, {2, 1, {}}, {3, 41, {}},
        {8, 5, {}},           {2, 0, {}},          {1, 100, {"--block", "7"}},
    };
    // A fixed seed makes the codes the same on each run; the sequence continues from one case to
    // the next.
    std::uint32_t random = 7;
    for (const auto& c : cases) {
        std::vector<std::uint32_t> codes(static_cast<std::size_t>(c.frames) * c.channels);
        for (std::size_t k = 0; k < codes.size(); ++k) {
            random = random * 1664525u + 1013904223u;
            // As signed values these are -8388608, 8388607, -1, 0 and 1. The codes after them are
            // the upper 24 bits of the generator's state. The single stereo frame gets just the
            // first two.
            const std::uint32_t extremes[] = {0x800000u, 0x7FFFFFu, 0xFFFFFFu, 0u, 1u};
            codes[k] = k < std::size(extremes) ? extremes[k] : random >> 8;
        }
        Write("in24.wav", Int24Wave(c.channels, codes));
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(Path("in24.wav"));
        args.push_back(Path("out.wav"));
        const auto r = Zelhost(args);
        const std::string label = std::to_string(c.channels) + " channels, " + std::to_string(c.frames) + " frames";
        ASSERT_EQ(r.status, 0) << label << ": " << r.err;

        const std::uint32_t dataBytes = c.frames * c.channels * 4;
        std::vector<std::uint8_t> expected;
        PutId(expected, "RIFF");
        // For one stereo frame, 8 data bytes, this gives 4 + 8 + 18 + 12 + 8 + 8 = 58, and the
        // whole file has 66 bytes.
        Put32(expected, 4 + 8 + 18 + 12 + 8 + dataBytes);
        PutId(expected, "WAVE");
        PutId(expected, "fmt ");
        Put32(expected, 18);
        // Format 3 is IEEE float; the two extra bytes of the 18-byte fmt body are the zero
        // extension size written last.
        Put16(expected, 3);
        Put16(expected, c.channels);
        Put32(expected, 48000);
        Put32(expected, 48000 * 4 * c.channels);
        Put16(expected, 4 * c.channels);
        Put16(expected, 32);
        Put16(expected, 0);
        PutId(expected, "fact");
        Put32(expected, 4);
        Put32(expected, c.frames);
        PutId(expected, "data");
        Put32(expected, dataBytes);
        for (const std::uint32_t code : codes) {
            // Sign extension from 24 bits: 0xFFFFFF becomes 16777215 - 16777216 = -1, and 0x800000
            // becomes -8388608.
            const auto value = static_cast<std::int32_t>(code) - (code & 0x800000 ? 0x1000000 : 0);
            // Both steps are exact, because a 24-bit code fits a float's significand and the
            // divisor is a power of two. That is what allows a comparison of bits.
            const float x = static_cast<float>(value) / 8388608.0f;
            std::uint32_t bits;
            std::memcpy(&bits, &x, 4);
            Put32(expected, bits);
        }
        const std::string out = Read("out.wav");
        // The sizes must agree first, since the comparison below reads expected.size() bytes from
        // out without a bound of its own.
        ASSERT_EQ(out.size(), expected.size()) << label;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(out.data())))
            << label;
    }
}

TEST_F(ZelHostOutput, APeakAboveFullScaleIsReported)
{
    SineWave(Path("in.wav"), 4800, 0.5f);
    // +20 dB on a -6.02 dBFS sine: +13.98 dBFS.
    auto r = Zelhost({"apply", "Amplify", "-s", "Left=20", "-s", "Right=20", Path("in.wav"), Path("loud.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + Path("loud.wav") + " peaks at +14.0 dBFS\n"), std::string::npos) << r.err;
    r = Zelhost({"apply", "Amplify", "-s", "Left=20", "-s", "Right=20", "-b", "16", Path("in.wav"), Path("loud16.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The float warning ends after the level. With 16 bits it goes on with the number of clipped
    // samples, which is read out below.
    EXPECT_NE(r.err.find(Path("loud16.wav") + " peaks at +14.0 dBFS, "), std::string::npos) << r.err;
    // |5 sin| > 1 for all but the samples near the zero crossings: about 87 % of 9600.
    const auto at = r.err.find("dBFS, ");
    ASSERT_NE(at, std::string::npos);
    // The 6 skips the characters of "dBFS, " to reach the number.
    const long clipped = std::stol(r.err.substr(at + 6));
    // In a period of 48 samples, six lie within the range (5 sin 7.5 degrees is 0.65) and 42
    // beyond it. 100 periods in two channels make 8400.
    EXPECT_GT(clipped, 8000);
    EXPECT_LT(clipped, 9000);
    EXPECT_NE(r.err.find("samples clipped"), std::string::npos);
    // At -3 dB the peak is about 0.35, so nothing is reported.
    r = Zelhost({"apply", "Amplify", "-s", "Left=-3", "-s", "Right=-3", Path("in.wav"), Path("quiet.wav")});
    EXPECT_EQ(r.err, "");
}

// Byte helpers for hand-made WAVE files.
std::vector<std::uint8_t> Chunk(const char* id, const std::vector<std::uint8_t>& body, bool pad = true)
{
    // The size field counts the body alone. An odd body such as {1, 2, 3} takes 12 bytes in all
    // with its pad byte and 11 when pad is false.
    std::vector<std::uint8_t> b;
    PutId(b, id);
    Put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) b.push_back(0);
    return b;
}

std::vector<std::uint8_t> Fmt16(std::uint32_t channels = 1)
{
    std::vector<std::uint8_t> f;
    Put16(f, 1);
    Put16(f, channels);
    Put32(f, 48000);
    Put32(f, 48000 * 2 * channels);
    Put16(f, 2 * channels);
    Put16(f, 16);
    return f;
}

std::vector<std::uint8_t> Riff(const std::vector<std::vector<std::uint8_t>>& chunks, const char* magic = "RIFF")
{
    // The pieces are joined as they come, so one element may hold a long run of ready-made chunks.
    // The size covers "WAVE" and the chunks, not the 8 bytes before them.
    std::vector<std::uint8_t> body;
    PutId(body, "WAVE");
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    std::vector<std::uint8_t> b;
    PutId(b, magic);
    Put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST_F(ZelHostOutput, TheHeaderScanFollowsTheReadersChunkWalk)
{
    const std::vector<std::uint8_t> audio(200, 0x11);  // 100 mono frames
    std::vector<std::uint8_t> many;
    // Each empty chunk is 8 bytes of header, 800000 bytes in all, which the scan has to cross to
    // find the audio.
    for (int i = 0; i < 100000; ++i) {
        const auto junk = Chunk("JUNK", {});
        many.insert(many.end(), junk.begin(), junk.end());
    }
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::int64_t frames;
    };
    const std::vector<Case> cases = {
        // An odd-sized chunk written without its pad byte, then data where it stands.
        {"unpadded.wav", Riff({Chunk("fmt ", Fmt16()), Chunk("LIST", {1, 2, 3}, false), Chunk("data", audio)}), 100},
        // The same with its pad byte.
        {"padded.wav", Riff({Chunk("fmt ", Fmt16()), Chunk("LIST", {1, 2, 3}), Chunk("data", audio)}), 100},
        // 100,000 empty chunks before the data.
        {"many.wav", Riff({Chunk("fmt ", Fmt16()), many, Chunk("data", audio)}), 100},
    };
    for (const auto& c : cases) {
        Write(c.name, c.bytes);
        const auto r = Zelhost({"convert", Path(c.name), Path("out.wav")});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        // An unpadded chunk is accepted without a warning, just like a padded one.
        EXPECT_EQ(r.err, "") << c.name;
        const Planes planes = ReadWave(Path("out.wav"));
        ASSERT_EQ(planes.size(), 1u) << c.name;
        EXPECT_EQ(static_cast<std::int64_t>(planes[0].size()), c.frames) << c.name;
        EXPECT_NEAR(planes[0][0], 0x1111 / 32768.0, 1e-6) << c.name;
    }
}

TEST_F(ZelHostOutput, DamagedHeadersAreNamedForWhatTheyAre)
{
    const std::vector<std::uint8_t> audio(200, 0x11);
    // An extensible fmt chunk cut short by the end of the file.
    auto ext = Wave(2, 100, 3);
    // Keeps the 12-byte RIFF header, the 8-byte chunk header and 20 bytes of the fmt body, fewer
    // than the chunk announces.
    ext.resize(12 + 8 + 20);
    Write("cutfmt.wav", ext);
    Write("bw64.wav", Riff({Chunk("fmt ", Fmt16()), Chunk("data", audio)}, "BW64"));
    // An RF64 file whose ds64 chunk is too short to hold the sizes.
    auto data = Chunk("data", audio);
    // Bytes 4 to 7 are the chunk's size field. In RF64 the value 0xFFFFFFFF says that the real
    // size is in the ds64 chunk.
    data[4] = data[5] = data[6] = data[7] = 0xFF;
    Write("shortds64.wav", Riff({Chunk("ds64", std::vector<std::uint8_t>(16, 0x42)), Chunk("fmt ", Fmt16()), data}, "RF64"));
    // An AIFF of sample size -1.
    std::vector<std::uint8_t> aiff = {'F', 'O', 'R', 'M', 0, 0, 0, 48, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18,
                                      0, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0,
                                      'S', 'S', 'N', 'D', 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The sample size is the 0xFF, 0xFF pair, -1 as a signed 16-bit number. The remaining fields
    // are consistent: the form size 48 is 4 + 8 + 18 + 8 + 10.
    Write("minus.aif", aiff);
    struct Case {
        std::string in;
        int status;
        std::string text;
    };
    // The last entry differs from the rest: it is converted with a message and exit status 0.
    const std::vector<Case> cases = {
        {"cutfmt.wav", 2, "cutfmt.wav: the header is cut short (the file ends inside its fmt chunk)"},
        {"bw64.wav", 2, "bw64.wav: a BW64 file"},
        {"minus.aif", 2, "minus.aif: unsupported sample size of -1 bits"},
        {"shortds64.wav", 0, "without a readable ds64 size table"},
    };
    for (const auto& c : cases) {
        const auto r = Zelhost({"convert", Path(c.in), Path("out.wav")});
        EXPECT_EQ(r.status, c.status) << c.in << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    // Comes from the short ds64 case, the one conversion that succeeds: 200 data bytes of 16-bit
    // mono are 100 frames.
    EXPECT_EQ(ReadWave(Path("out.wav")).at(0).size(), 100u);

    // An empty OUT is refused before any work.
    Write("in.wav", Wave(2, 4800));
    auto r = Zelhost({"apply", "Volume", Path("in.wav"), ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("an empty OUT"), std::string::npos) << r.err;

    // Non-finite samples are counted, with the first frame that holds one.
    Planes planes(2, std::vector<float>(1000, 0.25f));
    // The first bad value by frame is in channel 0 at 300, although channel 1 was written first
    // here. The three values count across both channels.
    planes[1][700] = NAN;
    planes[0][300] = INFINITY;
    planes[0][900] = -INFINITY;
    WriteWave(Path("nan.wav"), planes);
    r = Zelhost({"convert", Path("nan.wav"), Path("out.wav")});
    // Samples that aren't finite are reported, but the conversion still succeeds.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("nan.wav: holds 3 samples that are not finite (NaN or infinite), the first at frame 300"),
              std::string::npos)
        << r.err;
}

}  // namespace
#endif
