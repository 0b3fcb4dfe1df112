#pragma once
// Harness of the conformance suite: the effects under test (everything the factory lists),
// the matrix of rates, layouts and block sizes, generated signals and settings, a driver that
// runs one effect the way the host does with guarded buffers, and the table of intended
// exceptions. Nothing in here knows any particular effect.
#include <complex>
#include <sstream>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/GuardedPlanes.h"
#include "zelaccelerate/fft.h"
#include "zelaccelerate/denormal.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Registration.h"

namespace zeltest::conformance {

using zelaudiofilterhost::AudioFilter;
using zelaudiofilterhost::AudioFilterDescriptor;
using zelaudiofilterhost::AudioFilterHost;
using zelaudiofilterhost::BusList;
using zelaudiofilterhost::ChannelLayout;
using zelaudiofilterhost::PresetData;
using zelaudiofilterhost::SilenceFlags;
using Planar = std::vector<std::vector<float>>;

// Heap allocations made on the calling thread between the two calls; the suite's program
// replaces the global operator new to count them.
void BeginCountingAllocations();
std::size_t EndCountingAllocations();

inline std::string Narrow(const zel::WString& text)
{
    std::string out;
    for (wchar_t c : text) out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    return out;
}

// ---- The effects under test ----

struct EffectCase {
    zel::WString id;
    std::string name;  // a test-name-safe form of the title
};

// The test-name suffix gtest gives each effect.
template <class ParamInfo>
std::string CaseName(const ParamInfo& param)
{
    return param.param.name;
}

inline void PrintTo(const EffectCase& effect, std::ostream* os)
{
    *os << effect.name << " (" << Narrow(effect.id) << ")";
}

// Every registered effect, in registration order. A program may narrow the list to IDs
// starting with ZEL_CONFORMANCE_ID_PREFIX (the suite's own self-test does).
inline std::vector<EffectCase> EffectCases()
{
    std::vector<EffectCase> cases;
    for (const auto& descriptor : zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors()) {
        const zel::WString& id = descriptor->GetUniqueID();
#ifdef ZEL_CONFORMANCE_ID_PREFIX
        if (id.rfind(ZEL_CONFORMANCE_ID_PREFIX, 0) != 0) continue;
#endif
        std::string name;
        for (wchar_t c : descriptor->GetTitle().empty() ? id : descriptor->GetTitle())
            if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))
                name += static_cast<char>(c);
        if (name.empty()) name = "Effect";
        const std::string base = name;
        for (int k = 2; std::any_of(cases.begin(), cases.end(), [&](const EffectCase& e) { return e.name == name; }); ++k)
            name = base + "_" + std::to_string(k);
        cases.push_back({id, name});
    }
    return cases;
}

// ---- Intended exceptions ----

enum class Check {
    kLayoutNegotiation,
    kWritesInBounds,
    kOutputWritten,
    kFiniteOutput,
    kNoSubnormals,
    kNoAllocation,
    kFloatModesRestored,
    kInputUntouched,
    kBlockSizeIndependence,
    kFreshInstancesAgree,
    kInPlace,
    kSettingsRoundTrip,
    kOutputAfterLoad,
    kRefusedLoadKeepsState,
    kOlderParameterListsMigrated,
    kLatency,
    kShorterParameterListsLoad,
    kRecoversFromNonFiniteInput,
};

inline const char* CheckName(Check check)
{
    switch (check) {
    case Check::kLayoutNegotiation: return "layout negotiation";
    case Check::kWritesInBounds: return "writes only the frames and planes given";
    case Check::kOutputWritten: return "every output sample written";
    case Check::kFiniteOutput: return "finite output";
    case Check::kNoSubnormals: return "no subnormal output";
    case Check::kNoAllocation: return "no allocation in Process";
    case Check::kFloatModesRestored: return "floating-point modes restored";
    case Check::kInputUntouched: return "input untouched";
    case Check::kBlockSizeIndependence: return "block-size independence";
    case Check::kFreshInstancesAgree: return "fresh instances agree";
    case Check::kInPlace: return "in place equals separate buffers";
    case Check::kSettingsRoundTrip: return "settings round trip";
    case Check::kOutputAfterLoad: return "same output after loading saved settings";
    case Check::kRefusedLoadKeepsState: return "refused load keeps state";
    case Check::kOlderParameterListsMigrated: return "older parameter lists of another length are refused";
    case Check::kShorterParameterListsLoad: return "parameter lists shorter than the parameter count are refused";
    case Check::kLatency: return "reported latency is the measured delay";
    case Check::kRecoversFromNonFiniteInput: return "finite output again within a second of non-finite input";
    }
    return "?";
}

struct ExceptionRow {
    const wchar_t* id;
    Check check;
    const char* reason;
    // Layout negotiation only: the most channels the effect takes (larger requests must be
    // narrowed to exactly this many); 0 leaves the check out altogether.
    int channelLimit = 0;
};

// Effects whose documented behaviour contradicts a check, with the reason. Keep it short: a
// row is added only for behaviour the effect is meant to have, never to pass a failing effect.
inline const std::vector<ExceptionRow>& Exceptions()
{
    static const std::vector<ExceptionRow> rows = {
        // Amplify: with linked sliders every channel follows the most recently edited gain, and
        // loading settings makes channel 0 the edited one; the edit order is not part of the
        // settings, so output after a load can differ from the instance that was edited.
        {L"{F14FEE7D-FE5F-4202-B790-F53209E56411}", Check::kOutputAfterLoad, "edited channel is not stored"},
        // Chorus/Flanger, Phaser and Distortion: their descriptors claim more layouts than the
        // effects take (at most two channels); a request for more is narrowed to stereo.
        {L"{1FFC7DD8-DF1B-475B-BFF6-F5240AA6A097}", Check::kLayoutNegotiation, "descriptor claims more than two channels", 2},
        {L"{D7CA44F4-7AC1-4243-A79E-59E283B71CCA}", Check::kLayoutNegotiation, "descriptor claims more than two channels", 2},
        {L"{9B66AB13-4D1B-469A-88C6-B807FCF1DF16}", Check::kLayoutNegotiation, "descriptor claims more than two channels", 2},
        // Channel Mixer: an 8 x 8 matrix; a request for more channels is configured as eight.
        {L"{C5CA9E29-DF07-42A6-8800-BA80324E5CBC}", Check::kLayoutNegotiation, "at most eight channels", 8},
        // Dry/Wet Mixer: installs only two input buses (dry, wet) with one output bus of the same
        // count; a request of one bus each side is refused and the buses stay as they were.
        {L"{7F446972-835B-422E-A8A3-D64028839BA2}", Check::kLayoutNegotiation, "needs two input buses"},
        // Distortion: smoothing, range and scale edits reach the transfer tables only with the
        // next curve computation (its editor sends one after each edit); loading computes the
        // tables from the stored curves with the stored values.
        {L"{9B66AB13-4D1B-469A-88C6-B807FCF1DF16}", Check::kOutputAfterLoad, "tables follow curve edits only"},
        // Multiband Compressor: its switch rows (bypass, solo, the meter and link flags) span 0 to 1
        // without steps and read back from the processing side as exactly 0 or 1, so the timer
        // tick after a refused load shows a set 0.98 as 1.
        {L"{3981E750-C8AE-40A2-889F-41A01C7EFA03}", Check::kRefusedLoadKeepsState, "switch rows read back as 0 or 1"},
        // FFT Filter: its chunk holds the whole number of points and the points' coordinates; a
        // load cuts the curve at the first point at the Nyquist frequency or closes it with one
        // there, so settings whose curve is not closed that way come back closed.
        {L"{4F327230-F04C-4C34-9EA5-A998B4459221}", Check::kSettingsRoundTrip, "curves are closed at the Nyquist frequency on load"},
        // Parametric Equalizer: every settings load (and channel change) sets Bypass to 0, so a
        // stored Bypass of 1 comes back as 0.
        {L"{8EDCD326-33DE-4A4D-985B-F1BF48ED1427}", Check::kSettingsRoundTrip, "loading clears Bypass"},
        // Parametric Equalizer: a refused load clears Bypass too, like every load.
        {L"{8EDCD326-33DE-4A4D-985B-F1BF48ED1427}", Check::kRefusedLoadKeepsState, "every load clears Bypass"},
        // Pitch Shifter: a parameter list older than 2.0 with up to six values is completed
        // from the default row and loaded.
        {L"{164B4E8A-7105-406B-B23B-1EF2CC4D8957}", Check::kOlderParameterListsMigrated, "older presets are migrated"},
        // Graphic equalisers (10, 20, 30 bands): a list of fewer values than parameters loads, the
        // missing ones keeping a new equaliser's values (their presets hold no Is Processing).
        {L"{3792D46F-5036-4BE6-AB5A-177622246A5D}", Check::kShorterParameterListsLoad, "shorter lists load"},
        {L"{0E133EF5-2371-48DB-9B72-B4C441460391}", Check::kShorterParameterListsLoad, "shorter lists load"},
        {L"{C6BA8ED5-E0D5-4ED9-A209-08ADEC9B18A9}", Check::kShorterParameterListsLoad, "shorter lists load"},
        // Ambisonics panner: an IO configuration request of any shape configures first-order
        // B-format (four channels) on both sides.
        {L"{11CA753D-9253-48EC-BA09-93E004EC293B}", Check::kLayoutNegotiation, "IO configuration is always B-format"},
        // Ambisonics binauralizer: the input buses are taken as requested and the output is always
        // one two-channel (matrix-stereo) bus; and its output is the field heard through head-related
        // impulses, which begin with the sound's travel to each ear, so the best-matching lag is
        // that acoustic delay (tens of frames), while the renderer itself adds no latency.
        {L"{63D90AC8-91F0-466A-B4E8-102AECE3F4C2}", Check::kLayoutNegotiation, "output is always two-channel binaural"},
        {L"{63D90AC8-91F0-466A-B4E8-102AECE3F4C2}", Check::kLatency, "head-related impulses start with their acoustic delay"},
        // Convolution and surround reverbs: a load reloads the impulse in the background and the
        // reverb plays dry until it is ready, so output right after a load depends on when the
        // loading thread runs.
        {L"{99C2E75F-0BDB-48D8-8B51-2BAC2E26B2CF}", Check::kOutputAfterLoad, "impulse reloads in the background"},
        {L"{6E496BA0-3DBC-4C41-A272-7071DAFF0D95}", Check::kOutputAfterLoad, "impulse reloads in the background"},
        // Latency Generator: a list of the latency alone is a complete preset of it.
        {L"{2785E536-6EF0-4667-BFBB-BEE75F5B0886}", Check::kShorterParameterListsLoad, "takes lists of one value"},
        // DeHummer: a channel flagged silent comes out as zeros and its filters hold their state,
        // so where a block boundary falls inside a filter's ringing decides where that tail ends.
        {L"{25F78ADC-442B-4221-8A59-D19D3BF14687}", Check::kBlockSizeIndependence, "silent blocks are zeroed, filters held"},
        // Enhance Speech: its model runs on one channel, and an IO configuration request of any
        // matching shape is answered with one mono bus each side.
        {L"{9D9D83E3-DD1A-4553-AB2C-67A4F3E75882}", Check::kLayoutNegotiation, "IO configuration is always mono"},
    };
    return rows;
}

// Settings at which an effect is (nearly) a delayed copy of its input, for effects whose
// defaults colour the signal too much for the latency to be measured there.
struct TransparentSetting {
    const wchar_t* id;
    std::vector<std::pair<int, float>> normalized;  // parameter index, normalised value
};

inline const std::vector<TransparentSetting>& TransparentSettings()
{
    static const std::vector<TransparentSetting> rows = {
        // Low pass: a 1.5 kHz cutoff smears noise over some fifteen frames; fully open it passes.
        {L"Internal Lowpass", {{0, 1.0f}}},
        // Scientific filter: its default is a 59 Hz low pass; a low pass at the top edge passes.
        {L"{4D0A6193-2769-4497-A28E-30E42D1BC376}", {{1, 0.0f}, {5, 1.0f}}},
        // Convolution and surround reverbs: at mix 0 only the dry signal (times the gain) remains.
        {L"{99C2E75F-0BDB-48D8-8B51-2BAC2E26B2CF}", {{0, 0.0f}}},
        {L"{6E496BA0-3DBC-4C41-A272-7071DAFF0D95}", {{11, 0.0f}}},
        // De-esser: its multiband output starts exactly at the reported 199 frames, but the
        // zero-latency bands add up through an all-pass whose phase moves the noise's
        // correlation peak a few frames later; broadband at a 0 dB threshold is the delayed input.
        {L"{FFBE710F-CD69-4139-AD26-65603616D9D4}", {{6, 0.0f}, {0, 1.0f}}},
    };
    return rows;
}

// Settings beyond the defaults under which the reported latency must still be the measured
// delay: modes that change the processing path.
struct LatencyMode {
    const wchar_t* id;
    const char* name;
    std::vector<std::pair<int, float>> normalized;  // parameter index, normalised value
};

inline const std::vector<LatencyMode>& LatencyModes()
{
    static const std::vector<LatencyMode> rows = {
        // Latency Generator with "Crash on process" on: its bypass keeps the reported delay.
        {L"{2785E536-6EF0-4667-BFBB-BEE75F5B0886}", "Crash on process", {{1, 1.0f}}},
    };
    return rows;
}

inline const TransparentSetting* FindTransparentSetting(const zel::WString& id)
{
    for (const auto& row : TransparentSettings())
        if (id == row.id) return &row;
    return nullptr;
}

// The reason when the check does not apply to the effect, else null.
inline const ExceptionRow* FindException(const zel::WString& id, Check check)
{
    for (const auto& row : Exceptions())
        if (row.check == check && id == row.id) return &row;
    return nullptr;
}

inline const char* Excepted(const zel::WString& id, Check check)
{
    const ExceptionRow* row = FindException(id, check);
    return row ? row->reason : nullptr;
}

// Offline effects produce their output in their run, through the read and write callbacks
// the host hands them, not in Process (which keeps the host's default copy): the checks of
// Process output do not apply to them, the creation, parameter, info and preset checks do.
inline bool IsOfflineEffect(const zel::WString& id)
{
    static std::mutex mutex;
    static std::map<zel::WString, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = known.find(id);
    if (it != known.end()) return it->second;
    const auto filter = zelaudiofilterhost::AudioFilterFactory::GetInstance().CreateAudioFilter(id);
    return known[id] = filter && filter->IsOfflineProcess();
}
inline constexpr const char* kOfflineProcessChecks[] = {
    "UnequalInputAndOutputChannelCountsStayInBounds", "ProcessesNoiseOverRatesLayoutsAndBlockSizes",
    "ReconfiguresBetweenRatesBlockSizesAndLayouts", "OutputDoesNotDependOnBlockSize",
    "AutomationOnTheProcessingThreadAllocatesNothing", "ReportedLatencyIsTheMeasuredDelay",
    "SavedSettingsRestoreParametersAndOutput", "FreshInstancesAgreeAndInPlaceMatchesSeparateBuffers",
    "ProcessingWhileAnImpulseLoadIsPendingOrRunning",
    "OutputIsFiniteAgainWithinASecondOfNonFiniteInput"};
// True when the running test checks Process output and the effect is offline.
inline bool IsProcessCheckOfOfflineEffect(const zel::WString& id)
{
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const char* name : kOfflineProcessChecks)
        if (test.rfind(name, 0) == 0) return IsOfflineEffect(id);
    return false;
}

// ---- The matrix ----

// The full matrix, or a reduced one for sanitizer builds (chosen at build time, overridden by
// ZEL_CONFORMANCE_MATRIX=full or =reduced).
struct Matrix {
    std::vector<float> rates;
    bool reduced;
};

inline bool BuiltWithSanitizers()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

inline const Matrix& GetMatrix()
{
    static const Matrix matrix = [] {
        bool reduced = BuiltWithSanitizers();
        if (const char* env = std::getenv("ZEL_CONFORMANCE_MATRIX")) {
            if (std::strcmp(env, "full") == 0) reduced = false;
            if (std::strcmp(env, "reduced") == 0) reduced = true;
        }
        Matrix m;
        m.reduced = reduced;
        m.rates = reduced ? std::vector<float>{22050.0f, 192000.0f}
                          : std::vector<float>{22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
        return m;
    }();
    return matrix;
}

// The block sizes every processing run goes through, besides the prepared size itself and
// random sizes.
inline const std::vector<int>& FixedBlockSizes()
{
    static const std::vector<int> sizes = {0, 1, 7, 64, 511, 512, 4096};
    return sizes;
}

inline ChannelLayout LayoutFor(int channels)
{
    switch (channels) {
    case 1: return zelmediatypes::CreateMonoChannelLayout();
    case 2: return zelmediatypes::CreateStereoChannelLayout();
    case 6: return zelmediatypes::Create51ChannelLayout();
    default: return zelmediatypes::CreateMultichannelLayout(static_cast<std::size_t>(channels));
    }
}

// The channel counts the descriptor claims: mono, stereo, 5.1 and, for multichannel, 8 and 32.
inline std::vector<int> SupportedChannelCounts(const zel::WString& id)
{
    std::vector<int> counts;
    const auto descriptor = zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptor(id);
    if (!descriptor) return counts;
    if (descriptor->SupportsMono()) counts.push_back(1);
    if (descriptor->SupportsStereo()) counts.push_back(2);
    if (descriptor->Supports51()) counts.push_back(6);
    if (descriptor->SupportsMulti()) {
        counts.push_back(8);
        counts.push_back(32);
    }
    return counts;
}

// Stereo when supported, else the first supported count (mono when none is claimed).
inline int PreferredChannelCount(const zel::WString& id)
{
    const auto counts = SupportedChannelCounts(id);
    if (std::find(counts.begin(), counts.end(), 2) != counts.end()) return 2;
    return counts.empty() ? 1 : counts.front();
}

// ---- Signals and settings ----

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1), on a 2^-24 grid.
    float Uniform() { return static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f); }
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

private:
    std::uint64_t state_;
};

inline std::uint64_t Seed(const zel::WString& id, std::uint64_t salt)
{
    std::uint64_t h = 1469598103934665603ull ^ salt;
    for (wchar_t c : id) h = (h ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
    return h;
}

// White noise at half scale, with a full-scale burst, then silence for the last part so that
// decaying tails (where subnormal numbers appear) are processed too.
// How well each delay of the input matches the output: the normalised cross-correlation
// (computed through the FFT) of the input and output channel pair that match best, for lags
// -maxLag .. maxLag. A delayed copy gives 1 at its delay; unrelated signals give about 0.
struct LagProfile {
    int maxLag = 0;
    std::vector<double> values;  // |correlation| at lag l is values[l + maxLag]
    int peakLag = 0;
    double peak = 0.0;
    double At(int lag) const { return values[static_cast<std::size_t>(lag + maxLag)]; }
};

inline LagProfile CrossCorrelate(const Planar& in, const Planar& out, int maxLag)
{
    LagProfile best;
    best.maxLag = maxLag;
    best.values.assign(2 * static_cast<std::size_t>(maxLag) + 1, 0.0);
    const std::size_t frames = in.empty() ? 0 : in[0].size();
    if (frames == 0 || out.empty() || maxLag < 0) return best;
    std::size_t size = 2;
    while (size < frames + static_cast<std::size_t>(maxLag) + 1) size <<= 1;
    accelerate::RealFFT fft(size);
    const auto spectra = [&](const Planar& planes, std::vector<double>& energies) {
        std::vector<std::vector<std::complex<float>>> result;
        std::vector<float> padded(size, 0.0f);
        for (const auto& plane : planes) {
            std::fill(padded.begin(), padded.end(), 0.0f);
            double energy = 0.0;
            for (std::size_t i = 0; i < std::min(frames, plane.size()); ++i) {
                padded[i] = std::isfinite(plane[i]) ? plane[i] : 0.0f;
                energy += static_cast<double>(padded[i]) * padded[i];
            }
            energies.push_back(energy);
            result.emplace_back(fft.GetBinCount());
            fft.Forward(padded.data(), result.back().data());
        }
        return result;
    };
    std::vector<double> inEnergy, outEnergy;
    const auto inSpectra = spectra(in, inEnergy);
    const auto outSpectra = spectra(out, outEnergy);
    std::vector<std::complex<float>> product(fft.GetBinCount());
    std::vector<float> correlation(size);
    for (std::size_t a = 0; a < inSpectra.size(); ++a)
        for (std::size_t b = 0; b < outSpectra.size(); ++b) {
            const double norm = std::sqrt(inEnergy[a] * outEnergy[b]);
            if (norm <= 0.0) continue;
            for (std::size_t k = 0; k < product.size(); ++k) product[k] = std::conj(inSpectra[a][k]) * outSpectra[b][k];
            fft.Inverse(product.data(), correlation.data());
            LagProfile profile{maxLag, std::vector<double>(best.values.size(), 0.0), 0, 0.0};
            for (int lag = -maxLag; lag <= maxLag; ++lag) {
                const std::size_t slot = lag >= 0 ? static_cast<std::size_t>(lag) : size - static_cast<std::size_t>(-lag);
                const double v = std::fabs(static_cast<double>(correlation[slot])) / norm;
                profile.values[static_cast<std::size_t>(lag + maxLag)] = v;
                if (v > profile.peak) {
                    profile.peak = v;
                    profile.peakLag = lag;
                }
            }
            if (profile.peak > best.peak) best = std::move(profile);
        }
    return best;
}

// Whether a reported latency matches what the profile measured: either the correlation peaks
// at it (a delayed copy, or a linear-phase filter centred on it), or the response starts there:
// a strong match at the reported lag, nothing before it, and the peak just after it (a causal
// filter such as an equaliser behind a delay). A report early or late by even one frame fails.
inline bool LatencyMatches(const LagProfile& p, int reported, std::string& why)
{
    std::ostringstream text;
    text << "correlation peaks at lag " << p.peakLag << " (" << p.peak << "), " << p.At(std::clamp(reported, -p.maxLag, p.maxLag))
         << " at the reported " << reported;
    why = text.str();
    if (reported < -p.maxLag || reported > p.maxLag || p.peak < 0.05) return false;
    if (p.peakLag == reported) return true;
    if (p.peakLag < reported || p.peakLag > reported + 8 || p.At(reported) < 0.5 * p.peak) return false;
    for (int lag = std::max(-p.maxLag, reported - 256); lag < reported; ++lag)
        if (p.At(lag) > 0.05 * p.peak) return false;
    return true;
}

inline Planar Noise(int channels, std::size_t frames, std::uint64_t seed, double silentFraction = 0.35)
{
    Random random(seed);
    const auto loud = static_cast<std::size_t>(static_cast<double>(frames) * (1.0 - silentFraction));
    Planar planes(static_cast<std::size_t>(std::max(0, channels)), std::vector<float>(frames, 0.0f));
    for (auto& plane : planes)
        for (std::size_t i = 0; i < loud; ++i) {
            const float scale = (i >= loud / 2 && i < loud / 2 + 64) ? 2.0f : 1.0f;
            plane[i] = (random.Uniform() - 0.5f) * scale;
        }
    return planes;
}

inline bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::vector<float> Parameters(AudioFilter& filter)
{
    std::vector<float> values;
    for (int i = 0, n = filter.GetParameterCount(); i < n; ++i) values.push_back(filter.GetParameter(i));
    return values;
}

inline void Apply(AudioFilter& filter, const std::vector<float>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) filter.SetParameter(static_cast<int>(i), values[i]);
}

// The first parameter whose value differs in its bits, or empty.
inline std::string ParameterDifference(const std::vector<float>& expected, const std::vector<float>& actual)
{
    if (expected.size() != actual.size())
        return "parameter count " + std::to_string(actual.size()) + " instead of " + std::to_string(expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (!SameBits(expected[i], actual[i]))
            return "parameter " + std::to_string(i) + " is " + std::to_string(actual[i]) + " instead of " +
                   std::to_string(expected[i]);
    return {};
}

// Random normalised values that an effect can store exactly: on/off parameters get 0 or 1,
// stepped and whole-number parameters a value that maps onto a whole plain value, the others
// any value in [0, 1); parameters that settings do not hold keep their value. The infos are
// read from a prepared instance.
inline std::vector<float> RandomSettings(AudioFilter& prepared, Random& random)
{
    std::vector<float> values;
    for (int i = 0, n = prepared.GetParameterCount(); i < n; ++i) {
        const auto info = prepared.GetParameterInfo(i);
        float v = random.Uniform();
        if (info && !info->IsPersisted()) {
            // Not part of the settings (a switch such as a lock): it keeps its value.
            v = prepared.GetParameter(i);
        } else if (info) {
            const float lo = info->FromNormalized(0.0f), hi = info->FromNormalized(1.0f);
            const bool whole = info->GetStepCount() > 0 || info->GetUnit() == 6;
            if (info->GetUnit() == 3) {
                v = static_cast<float>(random.Below(2));
            } else if (whole && std::isfinite(lo) && std::isfinite(hi) && std::fabs(hi - lo) < 1e6f) {
                const float first = std::ceil(std::min(lo, hi)), last = std::floor(std::max(lo, hi));
                const int count = static_cast<int>(last - first) + 1;
                if (count >= 1) v = info->ToNormalized(first + static_cast<float>(random.Below(count)));
            }
        }
        values.push_back(v);
    }
    return values;
}

// ---- Comparing outputs ----

inline std::string OutputDifference(const Planar& expected, const Planar& actual, float tolerance = 0.0f)
{
    if (expected.size() != actual.size())
        return std::to_string(actual.size()) + " output channels instead of " + std::to_string(expected.size());
    float peak = 0.0f;
    for (const auto& plane : expected)
        for (float v : plane)
            if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    const float allowed = tolerance * std::max(1.0f, peak);
    for (std::size_t c = 0; c < expected.size(); ++c) {
        if (expected[c].size() != actual[c].size()) return "output lengths differ";
        for (std::size_t i = 0; i < expected[c].size(); ++i) {
            const float a = expected[c][i], b = actual[c][i];
            const bool same = tolerance == 0.0f ? SameBits(a, b) : (std::fabs(a - b) <= allowed || SameBits(a, b));
            if (!same)
                return "channel " + std::to_string(c) + " frame " + std::to_string(i) + ": " + std::to_string(b) +
                       " instead of " + std::to_string(a);
        }
    }
    return {};
}

// ---- Driving an effect ----

// The host side, counting bus-change notifications.
class SuiteHost : public AudioFilterHost {
public:
    void OnBusConfigurationChanged(AudioFilter&) override { busChanges.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> busChanges{0};
};

inline int ChannelsOf(const BusList& buses)
{
    int n = 0;
    for (const auto& bus : buses) n += bus.GetChannelCount();
    return n;
}

// What one run of an effect over a signal produced, and what went wrong on the way.
struct RunReport {
    Planar output;
    std::size_t allocations = 0, unwritten = 0, nonFinite = 0, subnormal = 0;
    std::string guardDamage, inputChanged, floatModes, firstUnwritten, firstNonFinite, firstSubnormal;
};

// One effect with its own host, driven as the host drives it: Prepare, ProcessBlock with
// the main thread's messages pumped between blocks, LoadSettings.
class Instance {
public:
    explicit Instance(const zel::WString& id) : filter(host.CreateFilter(id)) {}

    explicit operator bool() const { return filter != nullptr; }
    AudioFilter* operator->() const { return filter.get(); }
    AudioFilter& operator*() const { return *filter; }

    // An effect that can use a side chain gets one connected (stereo beside a stereo main bus,
    // mono otherwise), and Run feeds its planes after the main input planes.
    void Prepare(float rate, int blockSize, int channels)
    {
        if (filter->CanUseSideChaining())
            AudioFilterHost::Prepare(*filter, rate, blockSize, LayoutFor(channels), LayoutFor(channels == 2 ? 2 : 1));
        else
            AudioFilterHost::Prepare(*filter, rate, blockSize, LayoutFor(channels));
    }
    // Settings applied while suspended, then Prepare: the effect starts on them without ramps.
    void Prepare(float rate, int blockSize, int channels, const std::vector<float>& settings)
    {
        filter->Suspend();
        Apply(*filter, settings);
        Prepare(rate, blockSize, channels);
    }

    // All channels of all buses: the planes Process is handed (the main input, then the
    // side-chain planes the host feeds).
    int InputChannels() const { return ChannelsOf(filter->GetInputBuses()); }
    int OutputChannels() const { return ChannelsOf(filter->GetOutputBuses()); }

    void PumpMessages()
    {
        host.RunMainThreadMessages();
        filter->OnUITimerTick();
    }

    // Processes the input cut into blocks of the pattern's sizes (repeated until the input is
    // used up). In place, output plane c is input plane c for the channels both sides have.
    RunReport Run(const Planar& input, const std::vector<int>& pattern, bool inPlace = false)
    {
        RunReport report;
        const std::size_t inChannels = static_cast<std::size_t>(InputChannels());
        const std::size_t outChannels = static_cast<std::size_t>(OutputChannels());
        const std::size_t frames = input.empty() ? 0 : input[0].size();
        int largest = 1;
        for (int n : pattern) largest = std::max(largest, n);
        GuardedPlanes in(inChannels, static_cast<std::size_t>(largest));
        GuardedPlanes out(outChannels, static_cast<std::size_t>(largest));
        report.output.assign(outChannels, std::vector<float>(frames, 0.0f));
        const bool anyFrames = std::any_of(pattern.begin(), pattern.end(), [](int n) { return n > 0; });

        std::size_t position = 0;
        for (std::size_t k = 0; anyFrames && position < frames; ++k) {
            const std::size_t n = std::min(frames - position, static_cast<std::size_t>(std::max(0, pattern[k % pattern.size()])));
            in.Arm(n);
            out.Arm(n);
            SilenceFlags inFlags;
            for (std::size_t c = 0; c < inChannels; ++c) {
                bool silent = true;
                for (std::size_t i = 0; i < n; ++i) {
                    const float v = c < input.size() ? input[c][position + i] : 0.0f;
                    in.Plane(c)[i] = v;
                    silent = silent && v == 0.0f;
                }
                if (silent && c < SilenceFlags::kBitCount) inFlags.Set(c);
            }
            float** outPlanes = out.Planes();
            std::vector<float*> aliased;
            if (inPlace) {
                aliased.assign(out.Planes(), out.Planes() + outChannels + GuardedPlanes::kSparePlanes);
                for (std::size_t c = 0; c < std::min(inChannels, outChannels); ++c) aliased[c] = in.Plane(c);
                outPlanes = aliased.data();
            }

            accelerate::SetDenormalsAreZero(false);
            accelerate::SetFlushDenormalsToZero(false);
            SilenceFlags outFlags;
            BeginCountingAllocations();
            host.ProcessBlock(*filter, in.Planes(), outPlanes, static_cast<int>(n), inFlags, outFlags);
            report.allocations += EndCountingAllocations();
            if (report.floatModes.empty() &&
                (accelerate::GetDenormalsAreZero() || accelerate::GetFlushDenormalsToZero()))
                report.floatModes = "Process left denormal flushing switched on (block " + std::to_string(k) + ")";

            if (report.guardDamage.empty()) {
                std::string damage = in.Damage();
                if (!damage.empty()) damage = "input " + damage;
                if (damage.empty()) damage = out.Damage();
                if (!damage.empty()) damage = "output " + damage;
                if (!damage.empty()) report.guardDamage = damage + " (block " + std::to_string(k) + " of " + std::to_string(n) + " frames)";
            }
            for (std::size_t c = 0; c < outChannels; ++c) {
                const float* plane = outPlanes[c];
                for (std::size_t i = 0; i < n; ++i) {
                    const float v = plane[i];
                    report.output[c][position + i] = v;
                    if (std::isnormal(v) || v == 0.0f) continue;
                    const auto where = [&] {
                        return "channel " + std::to_string(c) + " frame " + std::to_string(position + i);
                    };
                    if (GuardedPlanes::IsCanary(v)) {
                        if (report.unwritten++ == 0) report.firstUnwritten = where();
                    } else if (!std::isfinite(v)) {
                        if (report.nonFinite++ == 0) report.firstNonFinite = where();
                    } else {
                        if (report.subnormal++ == 0) report.firstSubnormal = where() + " = " + std::to_string(v);
                    }
                }
            }
            if (!inPlace && report.inputChanged.empty()) {
                for (std::size_t c = 0; c < inChannels && c < input.size() && report.inputChanged.empty(); ++c)
                    for (std::size_t i = 0; i < n; ++i)
                        if (!SameBits(in.Plane(c)[i], input[c][position + i])) {
                            report.inputChanged = "input channel " + std::to_string(c) + " frame " +
                                                  std::to_string(position + i) + " was changed";
                            break;
                        }
            }
            position += n;
            if (pumpBetweenBlocks) PumpMessages();
        }
        return report;
    }

    SuiteHost host;  // declared first: it outlives the filter
    std::shared_ptr<AudioFilter> filter;
    // The main thread's share between blocks; off when blocks run on a processing thread.
    bool pumpBetweenBlocks = true;
};

}  // namespace zeltest::conformance
