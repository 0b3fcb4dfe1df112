// Our readers and writer against a second decoder: sox and ffmpeg make the corpus at test
// time, libsndfile and ffprobe/ffmpeg read it (and what we write) independently.
#include <gtest/gtest.h>
#include "support/OracleSeed.h"
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "zelaudiofile/AiffFile.h"
#include "zelaudiofile/WaveFile.h"
#include "zelcore/strings.h"

namespace zelaudiofile {
namespace {

// Each test keeps one of these on its stack, so the directory and all files in it go when the test
// returns, also after a failed ASSERT, which returns early.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X in place, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/zel-oracle-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // The joined path goes unquoted into shell commands, so names must be free of spaces and shell
    // characters.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// True only for exit status 0. A tool that is not installed makes the shell exit with 127, so it
// counts as a failure too.
bool Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns standard output as raw bytes: append takes the count from fread, so zero bytes inside
// binary audio survive. The exit status is dropped, and a command that fails gives an empty or
// short string, so callers must check the content.
std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

zel::WString Wide(const std::string& s)
{
    return zel::string::UTF8to16(s);
}

// The common form in which two decoders are compared. Channel c of frame i is at interleaved[i *
// channels + c]. ReadSndfile leaves labels empty; Convert fills them for our own readers.
struct Decoded {
    int channels = 0;
    double rate = 0;
    std::int64_t frames = 0;
    std::vector<float> interleaved;
    std::vector<AudioChannelLabel> labels;
};

// A template because WaveFile and AiffFile offer the same converter and layout getters. The
// converter turns one channel at a time into a contiguous plane, which is then woven back into
// libsndfile's interleaved order.
template <class File>
void Convert(File& file, std::int64_t frames, int channels, int width, std::vector<std::uint8_t>& bytes, Decoded& d)
{
    d.interleaved.assign(static_cast<std::size_t>(frames * channels), 0.0f);
    std::vector<float> plane(static_cast<std::size_t>(frames));
    for (int c = 0; c < channels; ++c) {
        // The source starts at the channel's first sample and steps by the channel count. In
        // 24-bit stereo, channel 1 starts at byte 3 and its next sample is at byte 9.
        file.GetSampleConverter()(bytes.data() + c * width, plane.data(), static_cast<std::uint32_t>(frames), channels);
        for (std::int64_t i = 0; i < frames; ++i)
            d.interleaved[static_cast<std::size_t>(i * channels + c)] = plane[static_cast<std::size_t>(i)];
    }
    for (const auto& l : file.GetChannelLayout()) d.labels.push_back(l.GetLabel());
}

// False when the file does not open, has no converter or cannot be read whole. The converter is
// checked here because Convert calls it without a test. After a failure d may be partly filled.
bool ReadWave(const std::string& path, Decoded& d)
{
    WaveFile::OpenStatus status;
    auto file = WaveFile::Open(Wide(path), &status, false);
    if (!file || !file->GetSampleConverter()) return false;
    d.channels = file->GetChannelCount();
    d.rate = file->GetSampleRate();
    d.frames = file->GetSampleCount();
    const int width = file->GetBytesPerSample();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(d.frames * d.channels * width));
    // Offset 0 is the start of the audio, not of the file, and the length is in bytes.
    if (!file->ReadSampleBytes(0, static_cast<std::int64_t>(bytes.size()), bytes.data())) return false;
    Convert(*file, d.frames, d.channels, width, bytes, d);
    return true;
}

bool ReadAiff(const std::string& path, Decoded& d)
{
    AiffFile::Error error;
    auto file = AiffFile::Open(Wide(path), true, &error);
    if (!file) return false;
    d.channels = file->GetChannelCount();
    d.rate = file->GetSampleRate();
    d.frames = file->GetSampleCount();
    const int width = file->GetBytesPerSample();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(d.frames * d.channels * width));
    if (!file->ReadSampleBytes(0, static_cast<std::int64_t>(bytes.size()), bytes.data())) return false;
    // When the file supplies a raw converter, its output is what Convert must see, so it runs
    // first. It works on the whole buffer as a run of bytes, into a second buffer that then takes
    // the place of the first.
    if (auto raw = file->GetRawSampleConverter()) {
        std::vector<std::uint8_t> fixed(bytes.size());
        raw(bytes.data(), fixed.data(), static_cast<std::int32_t>(bytes.size()), 1);
        bytes.swap(fixed);
    }
    Convert(*file, d.frames, d.channels, width, bytes, d);
    return true;
}

bool ReadSndfile(const std::string& path, Decoded& d)
{
    // libsndfile wants the format field to be zero before it opens a file for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    d.channels = info.channels;
    d.rate = info.samplerate;
    d.frames = info.frames;
    d.interleaved.assign(static_cast<std::size_t>(info.frames * info.channels), 0.0f);
    // The readf call counts frames, not single samples, so the buffer needs frames * channels
    // floats. Integer audio comes back scaled to -1..1, the range our converters must match.
    const auto got = sf_readf_float(f, d.interleaved.data(), info.frames);
    sf_close(f);
    return got == info.frames;
}

// The extension in file decides which of our readers is used.
struct CorpusCase {
    const char* name;
    std::string make;  // command; IN is replaced by the path
    std::string file;
    std::vector<AudioChannelLabel> labels;  // empty: not checked
};

TEST(AudioFileOracle, CorpusAgreesWithLibsndfile)
{
    TempDir dir;
    // sox takes effects after the output name, so this is appended behind IN.
    const std::string noise = " synth 0.3 whitenoise sine 997 gain -1";
    const std::string lavfi = "ffmpeg -v error -y -f lavfi -i anoisesrc=d=0.3:c=white:a=0.8:r=48000,aformat=channel_layouts=";
    // The single quotes in the 5.1(side) row are for the shell, to which bare parentheses are
    // syntax.
    const std::vector<CorpusCase> cases = {
        {"8-bit", "sox -n -r 44100 -c 2 -b 8 -e unsigned IN" + noise, "u8.wav", {}},
        {"16-bit", "sox -n -r 44100 -c 2 -b 16 IN" + noise, "s16.wav", {}},
        {"24-bit", "sox -n -r 48000 -c 2 -b 24 IN" + noise, "s24.wav", {100, 101}},
        {"32-bit", "sox -n -r 48000 -c 2 -b 32 IN" + noise, "s32.wav", {100, 101}},
        {"32-bit float", "sox -n -r 96000 -c 1 -b 32 -e floating-point IN" + noise, "f32.wav", {}},
        {"64-bit float", "sox -n -r 48000 -c 2 -b 64 -e floating-point IN" + noise, "f64.wav", {}},
        {"extensible 5.1", lavfi + "5.1 -c:a pcm_s24le IN", "51.wav",
         {100, 101, 102, 103, 104, 105}},
        {"extensible 5.1(side) float", lavfi + "'5.1(side)' -c:a pcm_f32le IN", "51side.wav",
         {100, 101, 102, 103, 109, 110}},
        {"RF64", lavfi + "stereo -c:a pcm_s16le -rf64 always IN", "rf64.wav", {}},
        {"AIFF 16-bit", "sox -n -r 44100 -c 2 -b 16 IN" + noise, "s16.aiff", {100, 101}},
        {"AIFF 24-bit", "sox -n -r 48000 -c 1 -b 24 IN" + noise, "s24.aiff", {0}},
        {"AIFF 8-bit", "sox -n -r 8000 -c 1 -b 8 IN" + noise, "s8.aiff", {}},
        {"AIFC sowt", lavfi + "stereo -c:a pcm_s16le -f aiff IN", "sowt.aifc", {}},
        {"AIFC fl32", lavfi + "stereo -c:a pcm_f32be -f aiff IN", "fl32.aifc", {}},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.file;
        std::string command = c.make;
        // Only the first "IN" is replaced. A command without one would make replace throw, because
        // find then returns npos.
        command.replace(command.find("IN"), 2, path);
        ASSERT_TRUE(Shell(command)) << c.name << ": " << command;
        // ".aif" matches both .aiff and .aifc.
        const bool aiff = c.file.find(".aif") != std::string::npos;
        Decoded ours, theirs;
        ASSERT_TRUE(aiff ? ReadAiff(path, ours) : ReadWave(path, ours)) << c.name;
        ASSERT_TRUE(ReadSndfile(path, theirs)) << c.name;
        EXPECT_EQ(ours.channels, theirs.channels) << c.name;
        EXPECT_EQ(ours.rate, theirs.rate) << c.name;
        EXPECT_EQ(ours.frames, theirs.frames) << c.name;
        // Two decoders that both found nothing would agree, so a minimum is needed. The shortest
        // case, 0.3 s at 8000 Hz, has about 2400 frames.
        EXPECT_GT(ours.frames, 1000) << c.name;
        // This has to stop the test, since the loop below indexes both vectors by the size of
        // ours.
        ASSERT_EQ(ours.interleaved.size(), theirs.interleaved.size()) << c.name;
        // Counting gives one failure per file instead of thousands. The comparison has no
        // tolerance, so 32-bit integers and doubles must also round to float exactly as in
        // libsndfile.
        std::size_t differ = 0;
        for (std::size_t i = 0; i < ours.interleaved.size(); ++i) differ += ours.interleaved[i] != theirs.interleaved[i];
        EXPECT_EQ(differ, 0u) << c.name;
        if (!c.labels.empty()) {
            EXPECT_EQ(ours.labels, c.labels) << c.name;
        }
    }
}

TEST(AudioFileOracle, CompressedEncodingsAreRefusedWithTheirCodes)
{
    TempDir dir;
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"-e ms-adpcm", WaveFile::kOpenMSADPCM},  {"-e ima-adpcm", WaveFile::kOpenIMAADPCM},
        {"-e a-law", WaveFile::kOpenALaw},        {"-e mu-law", WaveFile::kOpenMuLaw},
        {"-e gsm-full-rate", WaveFile::kOpenGSM610},
    };
    for (const auto& [encoding, code] : cases) {
        // The same name serves every encoding; sox overwrites the file of the pass before.
        const std::string path = dir / "c.wav";
        ASSERT_TRUE(Shell("sox -n -r 8000 -c 1 " + encoding + " " + path + " synth 0.1 sine 300")) << encoding;
        WaveFile::OpenStatus status;
        EXPECT_EQ(WaveFile::Open(Wide(path), &status, false), nullptr) << encoding;
        EXPECT_EQ(status.code, code) << encoding;
    }
}

// In these rows sampleFormat 1 is integer and 2 is float; bytes is the size of one sample.
struct WriteCase {
    const char* name;
    std::uint32_t sampleFormat, bytes, channels;
    ChannelLayout layout;
    const char* ffprobeLayout;  // null: a plain fmt chunk, which names no layout
};

TEST(AudioFileOracle, WrittenFilesReadBackByLibsndfileAndFfmpeg)
{
    using zelmediatypes::Create51ChannelLayout;
    TempDir dir;
    const std::vector<WriteCase> cases = {
        {"float stereo", 2, 4, 2, zelmediatypes::CreateStereoChannelLayout(), nullptr},
        {"float 5.1", 2, 4, 6, Create51ChannelLayout(), "5.1"},
        {"float mono", 2, 4, 1, zelmediatypes::CreateMonoChannelLayout(), nullptr},
        {"16-bit 5.1", 1, 2, 6, Create51ChannelLayout(), "5.1"},
        {"24-bit stereo", 1, 3, 2, zelmediatypes::CreateStereoChannelLayout(), nullptr},
    };
    // One generator runs through all cases, so adding or moving a row changes the samples of the
    // rows after it.
    std::mt19937 random(zelaudiofilters::testing::OracleSeed(7));
    for (const auto& c : cases) {
        const std::string path = dir / "w.wav";
        // The ffprobe check below repeats this number as text; change both together.
        const std::int64_t frames = 4801;
        std::uint32_t error = 0;
        auto file = WaveFile::Create(Wide(path), 44100, c.channels, c.bytes, c.bytes * 8, c.sampleFormat, c.layout, 0,
                                     &error, false);
        ASSERT_NE(file, nullptr) << c.name;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames * c.channels * c.bytes));
        std::vector<float> expected(static_cast<std::size_t>(frames * c.channels));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (c.sampleFormat == 2) {
                expected[i] = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
                // Copies the float in host byte order, which equals the file's order on a
                // little-endian machine.
                std::memcpy(bytes.data() + 4 * i, &expected[i], 4);
            } else {
                const int bits = static_cast<int>(c.bytes * 8);
                const auto v = std::uniform_int_distribution<std::int32_t>(-(1 << (bits - 1)), (1 << (bits - 1)) - 1)(random);
                // For 16 bits v runs from -32768 to 32767 and is divided by 32768, so -32768 gives
                // -1 and 16384 gives 0.5. Up to 24 bits the result is exact in a float, which the
                // equality checks below rely on.
                expected[i] = static_cast<float>(v) / static_cast<float>(1 << (bits - 1));
                // Low byte first. The unsigned cast keeps the two's complement pattern: -2 in
                // three bytes becomes FE FF FF.
                for (std::uint32_t b = 0; b < c.bytes; ++b)
                    bytes[i * c.bytes + b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * b));
            }
        }
        // Two writes, the second of an odd number of frames.
        const auto half = static_cast<std::int32_t>(2400 * c.channels * c.bytes);
        ASSERT_TRUE(file->WriteSampleBytes(0, half, bytes.data(), &error));
        ASSERT_TRUE(file->WriteSampleBytes(static_cast<std::uint64_t>(half), static_cast<std::int32_t>(bytes.size()) - half,
                                           bytes.data() + half, &error));
        ASSERT_TRUE(file->CloseDataChunk());
        // The writer goes before other programs open the path, so nothing is left for it to write
        // while they read.
        file.reset();

        Decoded theirs;
        ASSERT_TRUE(ReadSndfile(path, theirs)) << c.name;
        EXPECT_EQ(theirs.channels, static_cast<int>(c.channels)) << c.name;
        EXPECT_EQ(theirs.rate, 44100) << c.name;
        EXPECT_EQ(theirs.frames, frames) << c.name;
        EXPECT_EQ(theirs.interleaved, expected) << c.name;

        const std::string probe = Capture("ffprobe -v error -show_entries stream=sample_rate,channels,channel_layout,"
                                          "duration_ts -of default=nw=1 " + path);
        EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << c.name << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << c.name << probe;
        if (c.ffprobeLayout) {
            // The newline ends the value, so "5.1(side)" does not pass for "5.1".
            EXPECT_NE(probe.find(std::string("channel_layout=") + c.ffprobeLayout + "\n"), std::string::npos)
                << c.name << probe;
        }
        EXPECT_NE(probe.find("duration_ts=4801"), std::string::npos) << c.name << probe;
        const std::string raw = Capture("ffmpeg -v error -i " + path + " -f f32le -c:a pcm_f32le -");
        // memcmp below reads this many bytes from both buffers, so a short decode must stop here.
        // Float stereo gives 4801 * 2 * 4 = 38408 bytes.
        ASSERT_EQ(raw.size(), expected.size() * 4) << c.name;
        EXPECT_EQ(std::memcmp(raw.data(), expected.data(), raw.size()), 0) << c.name;
    }
}

}  // namespace
}  // namespace zelaudiofile
