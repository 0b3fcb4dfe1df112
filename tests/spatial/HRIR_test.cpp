/*
 * Exercises LoadHRIR on folders of WAVE files synthesized by the tests, and checks the naming grid
 * and the default set. WriteSet builds a file whose samples encode their own channel and frame, so
 * a loaded value shows where it came from. The HRIRFolder fixture supplies a scratch directory,
 * which WriteAll fills with a left and a right file per azimuth. Tests then pass the path of one
 * file, possibly after spoiling another, and compare the returned set or the start of the error
 * text.
 */
#include "zelaudiofilters/spatial/HRIR.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zelaudiofilters::ambisonics::binauralizer {
namespace {

namespace fs = std::filesystem;

// A 32-bit float WAVE file whose sample (frame t, channel c) is c + t / 65536.
void WriteSet(const fs::path& path, int channels, int frames, std::uint32_t rate = 44100)
{
    std::vector<unsigned char> b;
    // Shifting out the low byte first gives the little-endian order RIFF requires, whatever the
    // host's byte order.
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        b.push_back(static_cast<unsigned char>(v));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    // Sample bytes only: 50 channels of 16 frames give 3200. The RIFF size adds 36 for "WAVE" (4),
    // the fmt chunk (8 + 16) and the data chunk header (8), hence 3236.
    const auto data = static_cast<std::uint32_t>(channels * frames * 4);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    // Format tag 3 marks IEEE float samples; tag 1 would declare the same 32 bits to be integers.
    put16(3);
    put16(static_cast<std::uint16_t>(channels));
    put32(rate);
    put32(rate * static_cast<std::uint32_t>(channels) * 4);
    put16(static_cast<std::uint16_t>(channels * 4));
    put16(32);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(data);
    for (int t = 0; t < frames; ++t)
        for (int c = 0; c < channels; ++c) {
            // Both parts are exact in a float: channels up to 49 take 6 bits and the fraction 16,
            // within the 24-bit significand. That is why the tests can compare loaded samples with
            // EXPECT_EQ.
            const float v = static_cast<float>(c) + static_cast<float>(t) / 65536.0f;
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            put32(bits);
        }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal assertion returns from WriteSet alone, so the calling test records the failure but
    // carries on.
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    std::fclose(f);
}

// Converts character by character without any encoding step, which suits the ASCII names and
// messages compared here.
std::string Narrow(const WString& w) { return std::string(w.begin(), w.end()); }
WString Wide(const std::string& s) { return WString(s.begin(), s.end()); }

class HRIRFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep tests running in parallel out of each other's files.
        dir_ = fs::temp_directory_path() / ("zel_hrir_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run that ended before TearDown and had the same process
        // id.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void WriteAll(int frames)
    {
        for (float a : CpicAzimuths())
            for (const wchar_t* ear : {L"left", L"right"})
                WriteSet(dir_ / Narrow(GetAzimuthFileName(static_cast<int>(a), ear)), 50, frames);
    }
    WString Path(const char* name) const { return Wide((dir_ / name).string()); }

    fs::path dir_;
};

TEST(HRIRNames, AzimuthFileNamesAndTheGrid)
{
    EXPECT_EQ(GetAzimuthFileName(0, L"left"), WString(L"0azleft.wav"));
    EXPECT_EQ(GetAzimuthFileName(-5, L"left"), WString(L"neg5azleft.wav"));
    EXPECT_EQ(GetAzimuthFileName(80, L"right"), WString(L"80azright.wav"));
    ASSERT_EQ(CpicElevations().size(), 50u);
    // The expected values equal -45 + 5.625 * i rounded to a whole degree; for i = 49 that is
    // 230.625, so 231.
    EXPECT_EQ(CpicElevations()[1], -39.0f);  // -39.375
    EXPECT_EQ(CpicElevations()[9], 6.0f);    // 5.625
    EXPECT_EQ(CpicElevations()[49], 231.0f);
    ASSERT_EQ(CpicAzimuths().size(), 25u);
    const auto formats = GetSupportedHRIRFormats();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].second, std::vector<WString>{L"wav"});
}

TEST_F(HRIRFolder, ACompleteFolderLoadsFromAnyOfItsFiles)
{
    // 8192 frames is the longest length accepted; FailuresInTheirOrder shows 8193 being refused.
    WriteAll(8192);
    WString error = L"untouched";
    const auto set = LoadHRIR(Path("neg45azright.wav"), error);
    ASSERT_TRUE(set) << Narrow(error);
    const auto& d = set->GetDescriptor();
    EXPECT_EQ(d.elevationCount, 50u);
    EXPECT_EQ(d.azimuthCount, 25u);
    EXPECT_EQ(d.length, 8192u);
    // Counts the sample bytes of one ear, not both: 40,960,000.
    EXPECT_EQ(d.earBytes, 50u * 25u * 8192u * 4u);
    EXPECT_EQ(d.azimuths[0], -80.0f);
    // Indices run azimuth, elevation, sample. The file's channel becomes the elevation, so [7][3]
    // is channel 7, frame 3.
    EXPECT_EQ(set->GetLeftData()[24][7][3], 7.0f + 3.0f / 65536.0f);
    EXPECT_EQ(set->GetRightData()[0][49][8191], 49.0f + 8191.0f / 65536.0f);
}

// Each failure of the check order, with the text it leaves; the first failing azimuth ends the load.
TEST_F(HRIRFolder, FailuresInTheirOrder)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the folder
        // arrives as the argument.
        void (*spoil)(const fs::path&);
        std::string expected;
    };
    const Case cases[] = {
        {"channels", [](const fs::path& d) { WriteSet(d / "neg55azleft.wav", 49, 16); }, "Invalid number of channels:"},
        {"rate", [](const fs::path& d) { WriteSet(d / "neg80azright.wav", 50, 16, 48000); }, "Sample rate mismatch."},
        {"duration", [](const fs::path& d) { WriteSet(d / "neg65azleft.wav", 50, 17); }, "Duration mismatch."},
        {"missing right", [](const fs::path& d) { fs::remove(d / "neg45azright.wav"); }, "File not found:"},
        // The first file fixes the length, then fails on it.
        {"too long", [](const fs::path& d) { WriteSet(d / "neg80azleft.wav", 50, 8193); }, "File duration is too long."},
    };
    for (const auto& c : cases) {
        // Rewrites all the files, restoring whatever the previous case altered or deleted, so each
        // case has a single defect.
        WriteAll(16);
        c.spoil(dir_);
        WString error;
        // The named file itself is intact in each case, so the failure must come from reading the
        // rest of the folder.
        EXPECT_FALSE(LoadHRIR(Path("0azleft.wav"), error)) << c.name;
        // rfind with position 0 can match only at the start, making this a prefix test that leaves
        // the details after it free.
        EXPECT_EQ(Narrow(error).rfind(c.expected, 0), 0u) << c.name << ": " << Narrow(error);
        if (std::string(c.name) == "channels") {
            EXPECT_NE(Narrow(error).find("49"), std::string::npos);
        }
        if (std::string(c.name) == "missing right") {
            EXPECT_NE(Narrow(error).find("neg45azright.wav"), std::string::npos);
        }
    }
}

TEST_F(HRIRFolder, PathsThatSelectNoSet)
{
    WriteAll(16);
    WString error = L"untouched";
    // An empty path fails silently: the error string keeps its previous value.
    EXPECT_FALSE(LoadHRIR(L"", error));
    EXPECT_EQ(error, WString(L"untouched"));
    // The copy has valid contents, so only the upper-case extension can cause the refusal.
    fs::copy_file(dir_ / "0azleft.wav", dir_ / "upper.WAV");
    EXPECT_FALSE(LoadHRIR(Path("upper.WAV"), error));
    EXPECT_EQ(Narrow(error).rfind("Unsupported file format.", 0), 0u) << Narrow(error);
    EXPECT_FALSE(LoadHRIR(Path("absent.wav"), error));
    EXPECT_EQ(Narrow(error).rfind("File not found:", 0), 0u);
    // A file without frames is refused without a message.
    WriteAll(0);
    // Set again because the failures above overwrote it; otherwise an untouched string could not
    // be recognized.
    error = L"untouched";
    EXPECT_FALSE(LoadHRIR(Path("0azleft.wav"), error));
    EXPECT_EQ(error, WString(L"untouched"));
}

// The set generated at build time from libmysofa's measured KEMAR head: a source on the left
// reaches the left ear louder and earlier.
TEST(DefaultHRIR, IsTheGeneratedKemarSet)
{
    const auto set = GetDefaultHRIR();
    ASSERT_TRUE(set);
    const auto& d = set->GetDescriptor();
    ASSERT_EQ(d.azimuthCount, 25u);
    ASSERT_GT(d.length, 64u);
    // Sums squared samples at elevation index 8, which is 0 degrees on the grid (-45 + 8 * 5.625).
    const auto energy = [&](float*** ear, std::size_t az) {
        double e = 0;
        for (std::uint32_t t = 0; t < d.length; ++t) e += double(ear[az][8][t]) * ear[az][8][t];
        return e;
    };
    // Four times the energy corresponds to twice the amplitude, about 6 dB.
    EXPECT_GT(energy(set->GetLeftData(), 0), 4.0 * energy(set->GetRightData(), 0));    // -80: left
    EXPECT_GT(energy(set->GetRightData(), 24), 4.0 * energy(set->GetLeftData(), 24));  // +80: right
    // Index 12 is the middle of the 25 azimuths, where the ears should roughly balance: the ratio
    // may lie between 0.5 and 1.5.
    EXPECT_NEAR(energy(set->GetLeftData(), 12) / energy(set->GetRightData(), 12), 1.0, 0.5);
}

}  // namespace
}  // namespace zelaudiofilters::ambisonics::binauralizer
