// The files zelhost writes, read back by libsndfile: the input's channel layout and a fact
// chunk, with nothing libsndfile flags.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef ZELHOST_PATH
#include "ZelhostBinary.h"

namespace {

namespace fs = std::filesystem;
using namespace zelhost_binary;

// A default-constructed value means the file could not be opened: ok is false and the rest is zero
// or empty.
struct Read {
    bool ok = false;
    int format = 0, channels = 0;
    sf_count_t frames = 0;
    std::vector<int> map;  // empty when the file carries none
    std::string log;
};

// Copies what the tests compare out of the handle and closes it, so the result doesn't depend on
// the open file.
Read Open(const std::string& path)
{
    Read r;
    // libsndfile expects the format field to be zero when opening for reading, hence the braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return r;
    r.ok = true;
    r.format = info.format;
    r.channels = info.channels;
    r.frames = info.frames;
    // The command wants room for exactly one int per channel. If the file has no map it doesn't
    // return SF_TRUE, and r.map stays empty rather than full of zeros.
    std::vector<int> map(static_cast<std::size_t>(info.channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        r.map = map;
    char log[16384] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    r.log = log;
    sf_close(file);
    return r;
}

class ZelHostOutputLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zelhost-layout-XXXXXX";
        dir_ = mkdtemp(name);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(ZelHostOutputLayout, OutputCarriesTheInputsLayoutAndAFactChunk)
{
    struct Case {
        const char* name;
        std::uint32_t channels;
        long mask;  // -1: a plain fmt chunk
    };
    // Apart from the mask of 0, which assigns no speakers, the number of set bits equals the
    // channel count: 0x60F has six and 0x63F has eight.
    const Case cases[] = {
        {"plain mono", 1, -1},     {"plain stereo", 2, -1},         {"plain 6", 6, -1},
        {"centre mono", 1, 0x4},   {"stereo mask", 2, 0x3},         {"5.1 side", 6, 0x60F},
        {"no mask", 3, 0},         {"7.1", 8, 0x63F},
    };
    for (const auto& c : cases) {
        const auto bytes = Wave(c.channels, 4800, c.mask);
        // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
        // before zelhost starts.
        std::ofstream(Path("in.wav"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
        const auto run = Zelhost({"apply", "Volume", Path("in.wav"), Path("out.wav")});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const Read in = Open(Path("in.wav")), out = Open(Path("out.wav"));
        ASSERT_TRUE(in.ok && out.ok) << c.name;
        EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT) << c.name;
        // A mask of 0 still means an extensible header, so the test is for a negative value and
        // not for zero.
        EXPECT_EQ(out.format & SF_FORMAT_TYPEMASK, c.mask < 0 ? SF_FORMAT_WAV : SF_FORMAT_WAVEX) << c.name << "\n"
                                                                                                << out.log;
        EXPECT_EQ(out.channels, static_cast<int>(c.channels));
        EXPECT_EQ(out.frames, 4800);
        // Both files go through the same reader, so the expected map needn't be spelled out for
        // the eight layouts.
        EXPECT_EQ(out.map, in.map) << c.name << "\n" << out.log;
        if (c.mask >= 0) {
            char mask[64];
            // The text follows libsndfile's log, two spaces included; %lX gives upper-case digits
            // without padding, as in 0x60F.
            std::snprintf(mask, sizeof mask, "Channel Mask  : 0x%lX", c.mask);
            EXPECT_NE(out.log.find(mask), std::string::npos) << c.name << "\n" << out.log;
        }
        // The fact chunk counts frames, not samples: 4800 for stereo too, not 9600.
        EXPECT_NE(out.log.find("fact : 4\n  frames  : 4800\n"), std::string::npos) << c.name << "\n" << out.log;
        EXPECT_EQ(out.log.find("***"), std::string::npos) << c.name << "\n" << out.log;
        EXPECT_EQ(out.log.find("Should"), std::string::npos) << c.name << "\n" << out.log;
    }
}

}  // namespace
#endif
