// Generates the built-in impulse responses of the convolution reverbs: 17 stereo and 17 5.1
// rooms, 48 kHz 32-bit float WAVE, into the directory given as the only argument.
//
// Each room is a shoebox: its early reflections come from the image-source method (every
// mirror image of the source up to a reflection order, delayed by its distance, attenuated by
// the walls' reflection factor per bounce and by 1 / distance, and weighted by each
// microphone's cardioid pattern towards it), and its late tail is noise split into low, mid
// and high bands, each decaying with its own reverberation time, fading in over the mixing
// time. A few rooms add a character of their own (flutter echoes, a muffled neighbour room,
// a reversed swell). Everything is computed in double precision from fixed seeds, so the
// files are the same on every build.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zelaudiofile/WaveFile.h"
#include "zelcore/strings.h"

namespace {

constexpr double kRate = 48000.0;
constexpr double kSpeedOfSound = 343.0;
constexpr double kPi = 3.14159265358979323846;

enum Character { kPlain, kFlutter, kMuffled, kReversed, kBloom, kMixed };

struct Room {
    const char* file;
    double x, y, z;            // dimensions in metres
    double reflection;         // wall reflection factor per bounce
    int order;                 // image-source order
    double rtLow, rtMid, rtHigh;  // reverberation times (s) below 300 Hz, between, above 4 kHz
    double tailLevel;          // tail level relative to the early part
    Character character;
};

// Stereo rooms (two cardioids 17 cm apart, angled 55 degrees off centre).
const Room kStereoRooms[] = {
    {"ConvolutionReverbClassroom.wav", 9, 7, 3.2, 0.72, 4, 0.9, 0.75, 0.5, 0.6, kPlain},
    {"ConvolutionReverbEmptyLivingroom.wav", 6, 5, 2.6, 0.8, 5, 0.9, 0.8, 0.6, 0.5, kPlain},
    {"ConvolutionReverbEndlessTunnel.wav", 4, 60, 4, 0.9, 3, 4.5, 4.0, 2.8, 0.9, kFlutter},
    {"ConvolutionReverbGallery.wav", 20, 12, 6, 0.82, 3, 2.2, 1.9, 1.3, 0.8, kPlain},
    {"ConvolutionReverbHall.wav", 35, 22, 14, 0.85, 3, 2.8, 2.4, 1.6, 1.0, kPlain},
    {"ConvolutionReverbInTheOtherRoom.wav", 7, 6, 2.8, 0.7, 3, 1.1, 0.8, 0.4, 0.8, kMuffled},
    {"ConvolutionReverbInsideCar.wav", 2.2, 1.5, 1.2, 0.45, 4, 0.12, 0.09, 0.06, 0.3, kPlain},
    {"ConvolutionReverbInsideShowerDoorClosed.wav", 1.0, 1.0, 2.2, 0.92, 6, 0.9, 1.0, 0.9, 0.7, kPlain},
    {"ConvolutionReverbLargeBathroom.wav", 4, 3.5, 2.6, 0.9, 5, 1.2, 1.3, 1.0, 0.7, kPlain},
    {"ConvolutionReverbLectureHall.wav", 22, 16, 8, 0.78, 3, 1.6, 1.3, 0.9, 0.8, kPlain},
    {"ConvolutionReverbLivingRoom.wav", 6, 5, 2.6, 0.6, 4, 0.55, 0.45, 0.3, 0.4, kPlain},
    {"ConvolutionReverbLockerRoom.wav", 10, 7, 3, 0.88, 4, 1.4, 1.5, 1.1, 0.8, kPlain},
    {"ConvolutionReverbMassiveCavern.wav", 80, 50, 30, 0.88, 2, 6.0, 5.0, 3.0, 1.2, kPlain},
    {"ConvolutionReverbMediumSizedCave.wav", 25, 15, 8, 0.86, 3, 3.2, 2.8, 1.8, 1.0, kPlain},
    {"ConvolutionReverbNarrowSpiralStaircase.wav", 3, 3, 18, 0.9, 4, 2.4, 2.2, 1.5, 0.9, kFlutter},
    {"ConvolutionReverbReverseTunnel.wav", 4, 40, 4, 0.88, 3, 3.0, 2.6, 1.8, 1.0, kReversed},
    {"ConvolutionReverbTheSingularity.wav", 60, 60, 60, 0.95, 2, 7.0, 6.5, 5.0, 1.4, kBloom},
};

// 5.1 rooms (cardioids at -30, 30, 0 degrees, an omni for the LFE, -110 and 110 degrees).
const Room kSurroundRooms[] = {
    {"SurroundReverbCathedral.wav", 60, 25, 25, 0.88, 3, 4.5, 3.8, 2.4, 1.1, kPlain},
    {"SurroundReverbDeepWell.wav", 2.5, 2.5, 30, 0.93, 4, 3.0, 2.8, 1.9, 0.9, kFlutter},
    {"SurroundReverbDrumRoom.wav", 7, 6, 3.5, 0.75, 4, 0.7, 0.6, 0.45, 0.5, kPlain},
    {"SurroundReverbFullSizeAuditorium.wav", 40, 30, 15, 0.82, 3, 2.6, 2.1, 1.4, 0.9, kPlain},
    {"SurroundReverbLargeConcertHall.wav", 45, 28, 18, 0.86, 3, 3.0, 2.5, 1.7, 1.0, kPlain},
    {"SurroundReverbLargeDome.wav", 35, 35, 28, 0.9, 3, 4.0, 3.6, 2.6, 1.0, kBloom},
    {"SurroundReverbLargeMetallicCylinder.wav", 6, 6, 20, 0.95, 4, 3.2, 3.6, 3.4, 0.9, kFlutter},
    {"SurroundReverbLargeTank.wav", 12, 8, 6, 0.93, 4, 2.6, 2.8, 2.2, 0.9, kPlain},
    {"SurroundReverbMidSizeAuditorium.wav", 25, 18, 10, 0.8, 3, 1.8, 1.5, 1.0, 0.8, kPlain},
    {"SurroundReverbMidSizedRoom.wav", 8, 6, 3, 0.7, 4, 0.7, 0.6, 0.4, 0.5, kPlain},
    {"SurroundReverbMixedImpulses.wav", 14, 9, 5, 0.84, 3, 1.8, 1.6, 1.1, 0.9, kMixed},
    {"SurroundReverbOctagonalRoom.wav", 11, 11, 5, 0.85, 4, 1.5, 1.4, 1.0, 0.8, kPlain},
    {"SurroundReverbOpenAirStadium.wav", 200, 150, 40, 0.55, 2, 1.6, 1.3, 0.8, 0.5, kFlutter},
    {"SurroundReverbOpenAirTheatre.wav", 60, 40, 20, 0.5, 2, 1.0, 0.8, 0.5, 0.4, kPlain},
    {"SurroundReverbSmallRoom.wav", 4, 3.5, 2.5, 0.6, 4, 0.4, 0.35, 0.25, 0.4, kPlain},
    {"SurroundReverbSpaceCapsule.wav", 3, 2.2, 2.2, 0.93, 5, 0.8, 0.9, 0.85, 0.6, kFlutter},
    {"SurroundReverbTheatre.wav", 30, 20, 12, 0.8, 3, 1.9, 1.6, 1.1, 0.8, kPlain},
};

struct Microphone {
    double dx, dy;   // offset from the listening point (m)
    double azimuth;  // pointing direction (radians, 0 = towards the source, positive to the right)
    bool omni;
};

// Small deterministic generator (64-bit LCG, high bits), and roughly Gaussian values from it.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double Uniform()
    {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return double(state_ >> 11) * (1.0 / 9007199254740992.0);
    }
    double Gaussian() { return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0) * std::sqrt(3.0); }

private:
    std::uint64_t state_;
};

double OnePoleCoefficient(double cutoff)
{
    return 1.0 - std::exp(-2.0 * kPi * cutoff / kRate);
}

// Adds a delta of amplitude a at fractional sample position t (linear interpolation).
void AddTap(std::vector<double>& h, double t, double a)
{
    if (t < 0.0) return;
    const auto i = static_cast<std::size_t>(t);
    if (i + 1 >= h.size()) return;
    const double f = t - double(i);
    h[i] += a * (1.0 - f);
    h[i + 1] += a * f;
}

std::vector<double> RenderChannel(const Room& room, const Microphone& mic, std::size_t length, std::uint64_t seed)
{
    std::vector<double> h(length, 0.0);
    // Source in the front third, listener in the middle of the room.
    const double sx = room.x * 0.5, sy = room.y * 0.3, sz = room.z * 0.5;
    const double lx = room.x * 0.5 + mic.dx, ly = room.y * 0.6 + mic.dy, lz = room.z * 0.5;
    const double direct = std::hypot(sx - lx, sy - ly, sz - lz);

    // Early reflections.
    double earlyEnergy = 0.0;
    const int n = room.order;
    for (int i = -n; i <= n; ++i)
        for (int j = -n; j <= n; ++j)
            for (int k = -n; k <= n; ++k) {
                const int order = std::abs(i) + std::abs(j) + std::abs(k);
                if (order > n) continue;
                const double ix = (i % 2 == 0) ? i * room.x + sx : (i + 1) * room.x - sx;
                const double iy = (j % 2 == 0) ? j * room.y + sy : (j + 1) * room.y - sy;
                const double iz = (k % 2 == 0) ? k * room.z + sz : (k + 1) * room.z - sz;
                const double ddx = ix - lx, ddy = iy - ly, ddz = iz - lz;
                const double d = std::max(std::hypot(ddx, ddy, ddz), 0.3);
                // Arrival direction against the microphone's axis (y points to the source).
                const double arrival = std::atan2(ddx, -ddy);
                const double pattern = mic.omni ? 1.0 : 0.5 + 0.5 * std::cos(arrival - mic.azimuth);
                const double a = std::pow(room.reflection, order) / d * pattern;
                AddTap(h, d / kSpeedOfSound * kRate, a);
                earlyEnergy += a * a;
            }

    // Late tail: three bands of noise with their own decays.
    const double onset = direct / kSpeedOfSound;
    const double mixing = std::clamp(0.002 * std::cbrt(room.x * room.y * room.z) * 10.0, 0.01, 0.12);
    Noise noise(seed);
    const double lowA = OnePoleCoefficient(300.0), highA = OnePoleCoefficient(4000.0);
    double low = 0.0, belowHigh = 0.0;
    std::vector<double> tail(length, 0.0);
    double tailEnergy = 0.0;
    for (std::size_t s = 0; s < length; ++s) {
        const double t = double(s) / kRate;
        const double x = noise.Gaussian();
        low += lowA * (x - low);
        belowHigh += highA * (x - belowHigh);
        const double lowBand = low, highBand = x - belowHigh, midBand = belowHigh - low;
        const double age = t - onset;
        if (age < 0.0) continue;
        const auto decay = [age](double rt) { return std::exp(-6.907755 * age / rt); };
        const double fadeIn = 1.0 - std::exp(-age / mixing);
        double v = (lowBand * decay(room.rtLow) + midBand * decay(room.rtMid) + highBand * decay(room.rtHigh)) * fadeIn;
        if (room.character == kBloom) v *= std::min(1.0, age / (0.25 * room.rtMid));
        tail[s] = v;
        tailEnergy += v * v;
    }
    const double scale = tailEnergy > 0.0 ? room.tailLevel * std::sqrt(std::max(earlyEnergy, 1e-12) / tailEnergy) * 3.0 : 0.0;
    for (std::size_t s = 0; s < length; ++s) h[s] += tail[s] * scale;

    // Characters.
    if (room.character == kFlutter) {
        // A train of echoes between two parallel walls of the narrowest dimension.
        const double width = std::min({room.x, room.y, room.z});
        const double period = 2.0 * width / kSpeedOfSound;
        double a = 0.5 / direct;
        for (double t = onset + period; t * kRate < double(length) - 2.0 && a > 1e-5; t += period) {
            AddTap(h, t * kRate, a * (mic.omni ? 1.0 : 0.8));
            a *= std::pow(10.0, -3.0 * period / room.rtMid);
        }
    }
    if (room.character == kMuffled) {
        // Heard through a wall: no direct path, and everything above a few hundred hertz
        // damped by two one-pole stages.
        const double c = OnePoleCoefficient(700.0);
        for (int pass = 0; pass < 2; ++pass) {
            double y = 0.0;
            for (double& v : h) v = y += c * (v - y);
        }
    }
    if (room.character == kReversed) {
        // A reversed tail: swells up to the end, then the dry arrival.
        std::reverse(h.begin(), h.end());
        const std::size_t fade = std::min<std::size_t>(length, static_cast<std::size_t>(0.01 * kRate));
        for (std::size_t s = 0; s < fade; ++s) h[s] *= double(s) / double(fade);
    }
    if (room.character == kMixed) {
        // A second, smaller room layered in after a short gap.
        const Room second{"", 5, 4, 3, 0.8, 3, 0.6, 0.5, 0.35, 0.6, kPlain};
        const auto other = RenderChannel(second, mic, length, seed + 1000);
        const auto gap = static_cast<std::size_t>(0.045 * kRate);
        for (std::size_t s = gap; s < length; ++s) h[s] += 0.7 * other[s - gap];
    }
    // A short fade at the very end, so the file ends at silence.
    const std::size_t fade = std::min<std::size_t>(length, static_cast<std::size_t>(0.05 * kRate));
    for (std::size_t s = 0; s < fade; ++s) h[length - 1 - s] *= double(s) / double(fade);
    return h;
}

bool WriteRoom(const std::string& directory, const Room& room, const std::vector<Microphone>& mics,
               const zelaudiofile::ChannelLayout& layout, std::uint64_t seed)
{
    const double longest = std::max({room.rtLow, room.rtMid, room.rtHigh});
    const double seconds = std::clamp(longest * 1.1 + 0.1, 0.25, 6.0);
    const auto length = static_cast<std::size_t>(seconds * kRate);
    std::vector<std::vector<double>> channels;
    double peak = 0.0;
    for (std::size_t c = 0; c < mics.size(); ++c) {
        channels.push_back(RenderChannel(room, mics[c], length, seed * 16 + c));
        for (double v : channels.back()) peak = std::max(peak, std::abs(v));
    }
    const double gain = peak > 0.0 ? 0.5 / peak : 0.0;
    std::vector<float> interleaved(length * mics.size());
    for (std::size_t s = 0; s < length; ++s)
        for (std::size_t c = 0; c < mics.size(); ++c)
            interleaved[s * mics.size() + c] = static_cast<float>(channels[c][s] * gain);

    const zel::WString path = zel::string::UTF8to16(directory + "/" + room.file);
    std::uint32_t error = 0;
    auto file = zelaudiofile::WaveFile::Create(path, static_cast<std::uint32_t>(kRate),
                                               static_cast<std::uint32_t>(mics.size()), 4, 32,
                                               zelaudiofile::WaveFile::kSampleFormatFloat, layout, 0, &error, false);
    if (!file) {
        std::fprintf(stderr, "impulsegen: cannot create %s/%s (error %u)\n", directory.c_str(), room.file, error);
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(interleaved.data());
    const std::size_t total = interleaved.size() * sizeof(float);
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min<std::size_t>(total - done, 1 << 20);
        if (!file->WriteSampleBytes(done, static_cast<std::int32_t>(n), bytes + done, &error)) {
            std::fprintf(stderr, "impulsegen: cannot write %s (error %u)\n", room.file, error);
            return false;
        }
        done += n;
    }
    return file->Close();
}

double Radians(double degrees)
{
    return degrees * kPi / 180.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: impulsegen DIRECTORY\n");
        return 2;
    }
    const std::string directory = argv[1];
    const std::vector<Microphone> stereo = {{-0.085, 0.0, Radians(-55), false}, {0.085, 0.0, Radians(55), false}};
    const std::vector<Microphone> surround = {
        {-0.075, 0.0, Radians(-30), false}, {0.075, 0.0, Radians(30), false},  {0.0, -0.05, 0.0, false},
        {0.0, 0.0, 0.0, true},              {-0.1, 0.15, Radians(-110), false}, {0.1, 0.15, Radians(110), false}};
    bool ok = true;
    std::uint64_t seed = 1;
    for (const Room& room : kStereoRooms) ok = WriteRoom(directory, room, stereo, zelmediatypes::CreateStereoChannelLayout(), seed++) && ok;
    for (const Room& room : kSurroundRooms) ok = WriteRoom(directory, room, surround, zelmediatypes::Create51ChannelLayout(), seed++) && ok;
    return ok ? 0 : 1;
}
