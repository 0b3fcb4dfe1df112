// Generates the default HRIR set from a SOFA file: for each of the 25 lateral angles of the
// interaural-polar grid one WAVE file per ear whose 50 channels hold the 50 polar angles in
// ascending order, looked up (and interpolated between measured directions) by libmysofa at
// 44.1 kHz. The interaural delays libmysofa keeps apart are put back into the impulses.
//
// usage: zel_hrirgen SOFA-FILE OUTPUT-DIR
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Used both as the rate asked of libmysofa and as the rate in the WAVE header, and it turns delays
// in seconds into samples, so these stay in step.
constexpr int kRate = 44100;
// FileName truncates these to int, so they must stay whole degrees, or two angles could end up
// with the same file name.
constexpr float kAzimuths[] = {-80, -65, -55, -45, -40, -35, -30, -25, -20, -15, -10, -5, 0,
                               5,   10,  15,  20,  25,  30,  35,  40,  45,  55,  65,  80};
constexpr int kElevations = 50;
// Upper bound in frames for a written file; samples that would land beyond it are dropped by the
// copy loop in main.
constexpr int kMaxLength = 8192;

// Rounds the 5.625 degree grid to whole degrees, halves away from zero: k = 0 gives -45, k = 4
// gives -22.5 and so -23, k = 12 gives 22.5 and so 23, k = 49 gives 230.625 and so 231.
float Elevation(int k)
{
    const double e = -45.0 + 5.625 * k;
    return static_cast<float>(e < 0 ? -std::floor(-e + 0.5) : std::floor(e + 0.5));
}

// Shifting out the low byte first gives the little-endian order RIFF needs, whatever the host's
// byte order.
void Put32(std::vector<unsigned char>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put16(std::vector<unsigned char>& b, std::uint16_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

// 32-bit float WAVE, channels interleaved.
bool WriteWave(const std::filesystem::path& path, const std::vector<std::vector<float>>& planes, int frames)
{
    const auto channels = static_cast<std::uint32_t>(planes.size());
    const std::uint32_t dataBytes = channels * static_cast<std::uint32_t>(frames) * 4;
    std::vector<unsigned char> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make the 36.
    Put32(b, 36 + dataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 16);
    // Format tag 3 is IEEE float. With 50 channels the block size below is 200 bytes and the byte
    // rate 8820000.
    Put16(b, 3);
    Put16(b, static_cast<std::uint16_t>(channels));
    Put32(b, kRate);
    Put32(b, kRate * channels * 4);
    Put16(b, static_cast<std::uint16_t>(channels * 4));
    Put16(b, 32);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, dataBytes);
    // Each plane must hold at least the given number of frames, as nothing is checked here.
    for (int t = 0; t < frames; ++t)
        for (const auto& plane : planes) {
            std::uint32_t bits;
            std::memcpy(&bits, &plane[static_cast<std::size_t>(t)], 4);
            Put32(b, bits);
        }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose comes first so that the file is closed even after a short write; its result also
    // reveals a failure to flush buffered data.
    return std::fclose(f) == 0 && ok;
}

// For example -80 with "left" gives neg80azleft.wav, and 0 with "right" gives 0azright.wav.
std::string FileName(float azimuth, const char* ear)
{
    const int a = static_cast<int>(azimuth);
    return std::string(a < 0 ? "neg" : "") + std::to_string(std::abs(a)) + "az" + ear + ".wav";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zel_hrirgen SOFA-FILE OUTPUT-DIR\n");
        return 1;
    }
    int length = 0, err = 0;
    MYSOFA_EASY* sofa = mysofa_open(argv[1], static_cast<float>(kRate), &length, &err);
    if (!sofa || err != MYSOFA_OK || length <= 0) {
        std::fprintf(stderr, "zel_hrirgen: cannot read %s (libmysofa error %d)\n", argv[1], err);
        return 1;
    }
    struct Direction {
        std::vector<float> left, right;
        float delayLeft = 0, delayRight = 0;
    };
    // Row-major: direction e of lateral angle a sits at a * 50 + e, in both loops below.
    std::vector<Direction> grid(std::size(kAzimuths) * kElevations);
    // The largest delay over the whole grid sets one common file length, so every direction is
    // looked up before the first file is written.
    float maxDelay = 0;
    for (std::size_t a = 0; a < std::size(kAzimuths); ++a)
        for (int e = 0; e < kElevations; ++e) {
            // Interaural-polar angles (lateral angle positive to the right, polar angle from
            // the front over the top) to SOFA's cartesian frame (x front, y left, z up).
            const double lat = kAzimuths[a] * M_PI / 180.0, pol = Elevation(e) * M_PI / 180.0;
            // The result is a unit vector: lateral 80, polar 0 gives about (0.17, -0.98, 0), to
            // the right; lateral 0, polar 180 gives (-1, 0, 0), behind.
            const auto x = static_cast<float>(std::cos(lat) * std::cos(pol));
            const auto y = static_cast<float>(-std::sin(lat));
            const auto z = static_cast<float>(std::cos(lat) * std::sin(pol));
            Direction& d = grid[a * kElevations + static_cast<std::size_t>(e)];
            // libmysofa writes length samples through each pointer, so the buffers need their full
            // size before the call.
            d.left.resize(static_cast<std::size_t>(length));
            d.right.resize(static_cast<std::size_t>(length));
            mysofa_getfilter_float(sofa, x, y, z, d.left.data(), d.right.data(), &d.delayLeft, &d.delayRight);
            maxDelay = std::max({maxDelay, d.delayLeft, d.delayRight});
        }
    mysofa_close(sofa);

    // With length 256 and a largest delay of 0.0007 s, 30.87 samples round up to 31 and frames is
    // 288; the last sample lands at 255 + 31 = 286.
    const int frames = std::min(kMaxLength, length + static_cast<int>(std::ceil(maxDelay * kRate)) + 1);
    std::filesystem::create_directories(argv[2]);
    for (std::size_t a = 0; a < std::size(kAzimuths); ++a)
        for (int ear = 0; ear < 2; ++ear) {
            // Zero-filled, so the frames before a delayed impulse and after its end stay silent.
            std::vector<std::vector<float>> planes(kElevations, std::vector<float>(static_cast<std::size_t>(frames)));
            for (int e = 0; e < kElevations; ++e) {
                const Direction& d = grid[a * kElevations + static_cast<std::size_t>(e)];
                const auto& ir = ear == 0 ? d.left : d.right;
                // The delay is rounded to a whole sample, so the impulse is moved without being
                // resampled.
                const int shift = static_cast<int>(std::lround((ear == 0 ? d.delayLeft : d.delayRight) * kRate));
                for (int t = 0; t < length && t + shift < frames; ++t)
                    planes[static_cast<std::size_t>(e)][static_cast<std::size_t>(t + shift)] = ir[static_cast<std::size_t>(t)];
            }
            const auto path = std::filesystem::path(argv[2]) / FileName(kAzimuths[a], ear == 0 ? "left" : "right");
            if (!WriteWave(path, planes, frames)) {
                std::fprintf(stderr, "zel_hrirgen: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    return 0;
}
