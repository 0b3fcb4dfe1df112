/*
 * Cuts or boosts up to six frequencies by sending every channel through a cascade of dsp::fNotch
 * sections, one to three per notch. Parameters are kept as plain values (Hz, dB, 0 or 1) and
 * converted to normalised ones at the host's side. Setters store a value and raise mParamsChanged,
 * plus mNeedsInit when the number of sections or channels is affected; Process acts on both flags
 * at the start of a block, rebuilding first and setting coefficients second. A second group of
 * sections serves the response curve, so drawing it leaves the audio sections' state alone.
 * Normalised frequencies depend on the sample rate, so presets and loaded settings are converted
 * through Hz.
 */
#include "zelaudiofilters/filters/NotchFilter.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelaudiofilters/framework/ParameterInfos.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

const WString kNotchFilterID =
    zel::utility::Guid(0xEE38CDC5, 0x5914, 0x4A75, 0xB7, 0xDD, 0x73, 0xA2, 0x65, 0xE5, 0x5C, 0x31).AsString();

namespace notchfilter {

const zel::utility::Guid kNotchFilterGuid(0xB15B9F38, 0xB373, 0x493C, 0x85, 0x8D, 0xB8, 0xF4, 0x90, 0x13, 0xD5, 0x51);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/NotchFilterTitle=Notch Filter";
constexpr float kPresetNyquist = 22050.0f;  // the rate the factory rows were normalised at, halved
// Lower bound of the frequency and range parameters, in Hz. Being above zero, it also lets
// GetCustomData divide by the low end of the range.
constexpr float kMinFrequency = 0.5f;
// The widest Notch Width, 2, gives three sections per notch; the constructor reserves for this
// number.
constexpr int kSectionsMax = 3;

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 32, .mono = true, .stereo = true}, kNotchFilterID,
                          kNotchFilterGuid);
}

// A factory row in plain values at 44.1 kHz.
struct PresetRow {
    // Localisation key and default text in one string, resolved by Localize when the name is asked
    // for.
    const char* name;
    // In Hz. SetFactoryPreset limits them to the current Nyquist frequency.
    float frequency[6];
    float gain[6];
    const char* enables;  // six digits, notch 1 first
    // 0, 1 or 2, for one, two or three sections per notch.
    int width;
    bool amplifyAll;
    // In dB; takes the place of all six gains while amplifyAll is set.
    float fixedGain;
    bool ultraQuiet;
    float rangeStart, rangeEnd;  // normalised
};

// The start is a fraction of the 44.1 kHz bounds: 0.000907029 * 22049.5 + 0.5 is about 20.5 Hz.
constexpr float kRangeStart = 0.000907029f, kRangeEnd = 1.0f;

// A row's position is its factory preset number, so inserting or reordering rows changes which
// preset an index selects.
const PresetRow kPresetRows[] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", {60, 180, 300, 420, 540, 660}, {-25, -18, -12, -8, -3, -2}, "111111", 0, false, 30, false, 0.000884354f, 0.999977f},
    {"$$$/zelaudiofilters/NotchPresets/100hz=100 Hz Elimination", {100, 180, 300, 420, 540, 660}, {-96, 0, 0, 0, 0, 0}, "100000", 2, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/200hzAndHarmonics=200 Hz and Harmonics (Heavy)", {200, 400, 600, 800, 1000, 1200}, {-40, -32, -24, -16, -8, -4}, "111111", 1, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/200hzAndOctaves=200 Hz and Octaves", {200, 400, 800, 1600, 3200, 6400}, {-40, -32, -24, -20, -16, -12}, "111111", 0, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/400hzAndHarmonics=400 Hz and Harmonics (Heavy)", {400, 800, 1200, 1600, 2000, 2400}, {-40, -32, -24, -16, -8, -4}, "111111", 1, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/400hzAndOctaves=400 Hz and Octaves", {400, 800, 1600, 3200, 6400, 12800}, {-40, -32, -24, -20, -16, -12}, "111111", 0, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/50hzAndHarmonics=50 Hz and Harmonics (Heavy)", {50, 150, 250, 350, 450, 550}, {-40, -32, -24, -16, -8, -4}, "111111", 2, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/50hzAndHarmonicsRemoval=50 Hz and Harmonics Removal", {50, 150, 250, 350, 450, 550}, {-25, -18, -12, -8, -3, -2}, "111111", 1, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/50hzAndLowerHarmonics=50 Hz and Lower Harmonics", {50, 100, 150, 200, 250, 300}, {-40, -32, -24, -20, -16, -12}, "111111", 1, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/50hzAndOctaves=50 Hz and Octaves", {50, 100, 200, 400, 800, 1600}, {-40, -32, -24, -20, -16, -12}, "111111", 0, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/60hzAndHarmonics=60 Hz and Harmonics (Heavy)", {60, 180, 300, 420, 540, 660}, {-40, -32, -24, -16, -8, -4}, "111111", 2, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/60hzAndHarmonicsRemoval=60 Hz and Harmonics Removal", {60, 180, 300, 420, 540, 660}, {-25, -18, -12, -8, -3, -2}, "111111", 1, false, 30, false, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/60hzAndLowerHarmonics=60 Hz and Lower Harmonics", {60, 120, 180, 240, 300, 360}, {-40, -32, -24, -20, -16, -12}, "111111", 1, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/60hzAndOctaves=60 Hz and Octaves", {60, 120, 240, 480, 960, 1920}, {-40, -32, -24, -20, -16, -12}, "111111", 0, false, 30, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/AandE=A's and E's", {220, 329.6f, 440, 659.2f, 880, 1318.4f}, {24, 24, 24, 24, 24, 24}, "111111", 0, true, 24, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/Cmajor=C Major Chord", {130.8f, 329.6f, 392, 523.3f, 659.3f, 784}, {24, 24, 24, 24, 24, 24}, "111111", 0, true, 24, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/DTMFLower=DTMF Lower Tones Removal", {697, 770, 852, 941, 1209, 1336}, {-24, -24, -24, -24, -24, -24}, "111100", 1, true, -24, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/DTMFUpper=DTMF Upper Tones Removal", {852, 941, 1209, 1336, 1477, 1633}, {-24, -24, -24, -24, -24, -24}, "001111", 1, true, -24, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/Dreamy=Dreamy", {261.6f, 293.7f, 329.6f, 370, 415.3f, 466.2f}, {24, 24, 24, 24, 24, 24}, "111111", 0, true, 24, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/Eminor=E Minor Chord", {164.8f, 392, 493.9f, 659.3f, 784, 987.8f}, {24, 24, 24, 24, 24, 24}, "111111", 0, true, 24, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/IceCreamTruck=Ice Cream Truck", {1000, 1333, 1500, 2000, 2666, 3000}, {25, 25, 25, 25, 25, 25}, "111111", 2, true, 25, false, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/CminorThirds=Minor Thirds from C", {261.6f, 311.1f, 370, 440, 523.3f, 622.2f}, {24, 24, 24, 24, 24, 24}, "111111", 0, true, 24, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/ReduceHighBleed=Reduce High Freq Timecode Bleed", {11000, 12000, 13000, 15800, 16800, 17800}, {-40, -40, -40, -40, -40, -40}, "111111", 0, true, -40, true, 0.0008125f, 0.999979f},
    {"$$$/zelaudiofilters/NotchPresets/ReduceLowBleed=Reduce Low Freq Timecode Bleed", {1400, 2400, 3400, 6200, 7200, 8200}, {-40, -40, -40, -40, -40, -40}, "111111", 0, true, -40, true, 0.0008125f, 0.999979f},
    {"$$$/zelaudiofilters/NotchPresets/Sibilance=Sibilance Softener (DeEsser)", {5800, 6000, 6300, 6500, 7000, 8000}, {-30, -30, -30, -15, -15, -15}, "111100", 0, false, -25, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/WeaponizedDissonance=Weaponized Dissonance", {80, 300, 500, 1000, 3000, 6000}, {40, 40, 40, 40, 40, 40}, "111111", 0, true, 40, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/CtoneScale=Whole Tone Scale from C", {261.6f, 293.7f, 329.6f, 370, 415.3f, 466.2f}, {24, 24, 24, 24, 24, 24}, "111111", 0, true, 24, true, kRangeStart, kRangeEnd},
    {"$$$/zelaudiofilters/NotchPresets/CsharpToneScale=Whole Tone Scale from C Sharp", {277.2f, 311.1f, 349.2f, 392, 440, 493.9f}, {24, 24, 24, 24, 24, 24}, "111111", 0, true, 24, true, kRangeStart, kRangeEnd},
};
constexpr int kPresetCount = static_cast<int>(std::size(kPresetRows));

// The row's 29 normalised values, as stored (frequencies over the 44.1 kHz bounds).
std::array<float, NotchFilter::kParameterCount> Normalized(const PresetRow& row)
{
    // Starts from zero because the DTMF Lower and DTMF Upper switches are not written below and
    // must read as off.
    std::array<float, NotchFilter::kParameterCount> v{};
    for (int k = 0; k < 6; ++k) {
        // For example 60 Hz becomes 59.5 / 22049.5, about 0.0027. The bounds must match those
        // SetFactoryPreset uses to turn the value back into Hz.
        v[static_cast<std::size_t>(k)] = (row.frequency[k] - kMinFrequency) / (kPresetNyquist - kMinFrequency);
        // Maps -96 to 96 dB onto 0 to 1: -25 dB becomes 71 / 192, about 0.37, and 0 dB becomes
        // 0.5.
        v[static_cast<std::size_t>(6 + k)] = (row.gain[k] + 96.0f) / 192.0f;
        v[static_cast<std::size_t>(12 + k)] = row.enables[k] == '1' ? 1.0f : 0.0f;
    }
    v[NotchFilter::kFixedGain] = (row.fixedGain + 96.0f) / 192.0f;
    // 0.65625 * 192 - 96 is 30 dB, the value the constructor sets as well.
    v[NotchFilter::kDTMFLowerAttenuation] = v[NotchFilter::kDTMFUpperAttenuation] = 0.65625f;
    v[NotchFilter::kNotchWidth] = static_cast<float>(row.width) / 2.0f;
    v[NotchFilter::kAmplifyAll] = row.amplifyAll ? 1.0f : 0.0f;
    v[NotchFilter::kUltraQuiet] = row.ultraQuiet ? 1.0f : 0.0f;
    // 0.2296875 * 192000 is 44100, the rate the row's frequencies are normalised at.
    v[NotchFilter::kOriginalSampleRate] = 0.2296875f;
    v[NotchFilter::kRangeStart] = row.rangeStart;
    v[NotchFilter::kRangeEnd] = row.rangeEnd;
    return v;
}

// Relies on the parameter order: the six enables are consecutive, and so are Amplify All, DTMF
// Lower, DTMF Upper and Ultra Quiet. A parameter placed inside either run would be rounded to 0 or
// 1 by SetParameter.
bool IsSwitch(int index)
{
    return (index >= NotchFilter::kEnable1 && index < NotchFilter::kEnable1 + 6) ||
           (index >= NotchFilter::kAmplifyAll && index <= NotchFilter::kUltraQuiet);
}

// The parameters whose upper bound is the Nyquist frequency. Their normalised value stands for
// another frequency once the sample rate changes, while the stored value in Hz does not move.
bool FollowsNyquist(int index)
{
    return index < 6 || index == NotchFilter::kRangeStart || index == NotchFilter::kRangeEnd;
}

}  // namespace

NotchFilter::NotchFilter()
    : MultiChannelAudioFilterBase(kNotchFilterID, Localize(kTitleKey), static_cast<int>(kMaxChannels)),
      mNumChannels(std::min(kMaxChannels, static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels())))),
      mSpectrumMeter(new dsp::spectrummeter::SpectrumMeterDSP(44100.0f, 2))
{
    static constexpr float kFrequencies[] = {60, 180, 300, 420, 540, 660};
    static constexpr float kGains[] = {-25, -18, -12, -8, -3, -2};
    for (auto& v : mValues) v.store(0.0f, std::memory_order_relaxed);
    for (int k = 0; k < 6; ++k) {
        StoreValue(kFrequency1 + k, kFrequencies[k]);
        StoreValue(kGain1 + k, kGains[k]);
        StoreValue(kEnable1 + k, 1.0f);
    }
    StoreValue(kFixedGain, -30.0f);
    StoreValue(kDTMFLowerAttenuation, 30.0f);
    StoreValue(kDTMFUpperAttenuation, 30.0f);
    StoreValue(kRangeStart, 20.0f);
    StoreValue(kRangeEnd, Nyquist());
    // Capacity for the widest setting, so that rebuilding the sets in Process never allocates.
    for (std::size_t c = 0; c < kMaxChannels; ++c) {
        mNotchSets[c].reserve(kNotchCount * kSectionsMax);
        mResponseSets[c].reserve(kNotchCount * kSectionsMax);
    }
    // Must come before the pending values below, which are converted by the infos it creates.
    SetupParameterInfos();
    mPendingValues[kRangeStart] = mParameterInfos[kRangeStart]->ToNormalized(Value(kRangeStart));
    mPendingValues[kRangeEnd] = mParameterInfos[kRangeEnd]->ToNormalized(Value(kRangeEnd));
}

NotchFilter::~NotchFilter() = default;

// A rate of 1 Hz or less, or one that is not finite, falls back to 22050 Hz; otherwise the upper
// bound could meet or drop below kMinFrequency and leave no range to normalise over. A rate of
// 48000 gives 24000.
float NotchFilter::Nyquist() const
{
    // Before the host gives a rate the bounds are those of 44.1 kHz.
    const float rate = GetSampleRate();
    return rate > 2.0f * kMinFrequency && std::isfinite(rate) ? rate / 2.0f : kPresetNyquist;
}

// The order of the additions is the parameter numbering: frequencies 0 to 5, gains 6 to 11,
// enables 12 to 17, then the rest. It has to agree with the enumerators, since infos and values
// are looked up with the same index.
void NotchFilter::SetupParameterInfos()
{
    const float nyq = Nyquist();
    const WString on = Localize("$$$/Effects/Notch/On=On"), off = Localize("$$$/Effects/Notch/Off=Off");
    zel::Vector<ParameterInfoPtr> infos;
    auto generic = [&](const WString& name, const wchar_t* unit, int code, float lo, float hi, bool flag) {
        // The number of infos so far is the index of the one being added, so generic and toggle
        // calls can be mixed without counting by hand.
        const int index = static_cast<int>(infos.size());
        infos.push_back(std::make_shared<GenericParameterInfo>(name, WString(unit), code, index, lo, hi, flag, false, 1, 6));
    };
    auto toggle = [&](const char* key, bool automatable) {
        infos.push_back(std::make_shared<BoolParameterInfo>(Localize(key), WString(), on, off, automatable));
    };
    static constexpr const char* kFreq[] = {"$$$/Effects/Notch/Freq1=Frequency 1", "$$$/Effects/Notch/Freq2=Frequency 2",
                                            "$$$/Effects/Notch/Freq3=Frequency 3", "$$$/Effects/Notch/Freq4=Frequency 4",
                                            "$$$/Effects/Notch/Freq5=Frequency 5", "$$$/Effects/Notch/Freq6=Frequency 6"};
    static constexpr const char* kGain[] = {"$$$/Effects/Notch/Gain1=Gain 1", "$$$/Effects/Notch/Gain2=Gain 2",
                                            "$$$/Effects/Notch/Gain3=Gain 3", "$$$/Effects/Notch/Gain4=Gain 4",
                                            "$$$/Effects/Notch/Gain5=Gain 5", "$$$/Effects/Notch/Gain6=Gain 6"};
    static constexpr const char* kEnable[] = {"$$$/Effects/Notch/Enable1=Enable 1", "$$$/Effects/Notch/Enable2=Enable 2",
                                              "$$$/Effects/Notch/Enable3=Enable 3", "$$$/Effects/Notch/Enable4=Enable 4",
                                              "$$$/Effects/Notch/Enable5=Enable 5", "$$$/Effects/Notch/Enable6=Enable 6"};
    for (const char* key : kFreq) generic(Localize(key), L"Hz", 1, kMinFrequency, nyq, true);
    for (const char* key : kGain) generic(Localize(key), L"dB", 2, -96.0f, 96.0f, true);
    for (const char* key : kEnable) toggle(key, true);
    generic(Localize("$$$/Effects/Notch/AllGain=Fixed Gain"), L"dB", 2, -96.0f, 96.0f, true);
    generic(Localize("$$$/Effects/Notch/DTMFLowerAtten=DTMF Lower Attenuation"), L"", 2, -96.0f, 96.0f, false);
    generic(Localize("$$$/Effects/Notch/DTMFUpperAtten=DTMF Upper Attenuation"), L"", 2, -96.0f, 96.0f, false);
    generic(Localize("$$$/Effects/Notch/NotchWidth=Notch Width"), L"", 0, 0.0f, 2.0f, false);
    toggle("$$$/Effects/Notch/AttenAll=Amplify All", false);
    toggle("$$$/Effects/Notch/DTMFLower=DTMF Lower", false);
    toggle("$$$/Effects/Notch/DTMFUpper=DTMF Upper", false);
    toggle("$$$/Effects/Notch/UltraQuiet=Ultra Quiet", false);
    generic(WString(L"Original Sample Rate"), L"", 0, 0.0f, 192000.0f, false);
    generic(WString(L"Horizontal Range Start"), L"", 1, kMinFrequency, nyq, false);
    generic(WString(L"Horizontal Range End"), L"", 1, kMinFrequency, nyq, false);
    // The list is swapped in whole once it is complete.
    mParameterInfos.swap(infos);
}

int NotchFilter::GetParameterCount()
{
    return kParameterCount;
}

ParameterInfoPtr NotchFilter::GetParameterInfo(int index)
{
    // The cast turns a negative index into a very large number (-1 becomes 4294967295), so one
    // comparison refuses both ends. The other index checks work the same way.
    return static_cast<unsigned>(index) < mParameterInfos.size() ? mParameterInfos[static_cast<std::size_t>(index)] : nullptr;
}

float NotchFilter::GetParameter(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kParameterCount)) return 0.0f;
    return mParameterInfos[static_cast<std::size_t>(index)]->ToNormalized(Value(index));
}

WString NotchFilter::GetParameterString(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kParameterCount)) return {};
    const auto& info = mParameterInfos[static_cast<std::size_t>(index)];
    return zel::string::NumberToString(static_cast<double>(info->FromNormalized(GetParameter(index))), 1, 2, {}, 31);
}

// Takes a normalised value, converts it to a plain one, rounds switches and the width to their
// steps, and stores it only if that changes something. The filters themselves are not touched
// here; Process picks the change up at its next block.
void NotchFilter::SetParameter(int index, float value)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kParameterCount)) return;
    // During a load the values are only collected. FinishLoadingSettings needs the complete set,
    // the saved sample rate included, before it can work out the frequencies.
    if (IsLoadingSettings()) {
        mPendingValues[static_cast<std::size_t>(index)] = value;
        return;
    }
    const auto& info = mParameterInfos[static_cast<std::size_t>(index)];
    float plain = info->FromNormalized(value);
    // A value without a number leaves the parameter as it was, and so does the normalised
    // value it already has (its plain value would come back a rounding away).
    if (!std::isfinite(plain) || value == info->ToNormalized(Value(index))) return;
    if (IsSwitch(index)) {
        plain = plain < 0.5f ? 0.0f : 1.0f;
    } else if (index == kNotchWidth) {
        // Rounds to the nearest of three steps: a normalised 0.8 is 1.6 in plain terms and becomes
        // 2.
        plain = plain < 0.5f ? 0.0f : plain < 1.5f ? 1.0f : 2.0f;
    }
    // Compared after rounding, so a switch moved from 1.0 to 0.7 still counts as on and causes no
    // recalculation.
    if (plain == Value(index)) return;
    // The stored rate is the one the effect runs at and is written by SetSampleRate; a preset's or
    // a host's value must not replace it.
    if (index != kOriginalSampleRate) StoreValue(index, plain);
    if (index == kNotchWidth || index == kDTMFLower || index == kDTMFUpper) mNeedsInit.store(true, std::memory_order_relaxed);
    // While Amplify All is on, a new Fixed Gain is copied into the six gains, so the notches keep
    // that level if Amplify All is later switched off.
    if (index == kFixedGain && Value(kAmplifyAll) >= 0.5f && !mApplyingLoaded)
        for (int k = 0; k < 6; ++k) StoreValue(kGain1 + k, plain);
    // The release pairs with the acquire in Process: a block that sees the flag also sees the
    // values stored before it.
    mParamsChanged.store(true, std::memory_order_release);
}

// Gives every channel in use a fresh set of sections, six notches at width 1 making twelve. They
// carry no settings yet, so SetRuntimeParams has to follow before they are used.
void NotchFilter::InitializeNotchFilters(NotchFilterSet (&sets)[kMaxChannels])
{
    const auto sections = static_cast<std::size_t>(std::clamp(static_cast<int>(Value(kNotchWidth)), 0, 2) + 1);
    const std::size_t channels = mNumChannels.load(std::memory_order_relaxed);
    for (std::size_t c = 0; c < channels; ++c) {
        // Clearing first makes resize construct every section anew; without it, existing sections
        // would keep their old state. The capacity reserved in the constructor covers the largest
        // size.
        sets[c].clear();
        sets[c].resize(kNotchCount * sections);
    }
}

// Writes the current parameters into sets that InitializeNotchFilters has already sized. Sections
// lie notch by notch: at width 2, notch 0 has sections 0 to 2 and notch 1 has 3 to 5.
void NotchFilter::SetRuntimeParams(NotchFilterSet (&sets)[kMaxChannels])
{
    const int sections = std::clamp(static_cast<int>(Value(kNotchWidth)), 0, 2) + 1;
    const bool ultra = Value(kUltraQuiet) >= 0.5f;
    const float rate = GetSampleRate();
    const std::size_t channels = mNumChannels.load(std::memory_order_relaxed);
    for (std::size_t c = 0; c < channels; ++c) {
        auto& set = sets[c];
        std::size_t s = 0;
        // The width is read again here and may no longer be the one the set was built for, so the
        // set's size is the limit too. With 6 sections built and a width of 2, two notches fill
        // the set and the loop ends.
        for (int k = 0; k < kNotchCount && s < set.size(); ++k) {
            const bool enabled = Value(kEnable1 + k) > 0.5f;
            const float gain = Value(kAmplifyAll) == 0.0f ? Value(kGain1 + k) : Value(kFixedGain);
            // Gains in dB add up along a cascade, so each section takes an equal share: -30 dB
            // over three sections is -10 dB each.
            const float g = gain / static_cast<float>(sections);
            for (int j = 0; j < sections && s < set.size(); ++j, ++s) {
                dsp::fNotch& section = set[s];
                // A section with practically no gain would leave the signal as it is, so it is
                // switched off and its coefficients are not computed.
                if (std::fabs(g) < 0.0001f) {
                    section.disable();
                    continue;
                }
                section.setStateVariable(ultra);
                // A section still ramping towards earlier coefficients is stopped and its history
                // dropped before it gets new ones.
                if (section.GetRampCounter() != 0) {
                    section.TerminateRamp();
                    section.ClearState();
                }
                section.SetupCoefficients(rate, Value(kFrequency1 + k), g, 720.0f, 0.1f, 0.1f);
                section.setEnable(enabled);
            }
        }
    }
}

void NotchFilter::Initialize()
{
    InitializeNotchFilters(mNotchSets);
    mNeedsInit.store(false, std::memory_order_relaxed);
}

void NotchFilter::SetRuntimeParams()
{
    // Cleared before the values are read: a change that arrives during the calculation raises the
    // flag again and is taken up by the next block.
    mParamsChanged.store(false, std::memory_order_relaxed);
    SetRuntimeParams(mNotchSets);
}

// Copies input to output and filters the output in place. The two flags are handled before the
// frame count is checked, so an empty block still takes up parameter changes.
void NotchFilter::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags&)
{
    // Rebuilding comes first because the section loop below takes its count from channel 0 and
    // indexes every channel with it; a newly added channel would otherwise have an empty set.
    if (mNeedsInit.load(std::memory_order_relaxed)) Initialize();
    if (mParamsChanged.load(std::memory_order_acquire)) SetRuntimeParams();
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    const auto outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    const auto inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    const std::size_t channels = std::min({mNumChannels.load(std::memory_order_relaxed), inputs, outputs});
    for (std::size_t c = 0; c < channels; ++c) {
        accelerate::Copy(n, in[c], out[c]);
        // A tiny offset, its sign flipped every 128 samples, keeps the recursions out of the
        // subnormal range on silence.
        float offset = 1e-10f;
        // The last piece may be shorter: 300 frames are handled as 128, 128 and 44.
        for (std::size_t pos = 0; pos < n; pos += 128, offset = -offset)
            accelerate::AddConstant_InPlace(std::min<std::size_t>(128, n - pos), out[c] + pos, offset);
    }
    // Section by section, two channels at a time (each channel still meets its sections in
    // their order).
    const std::size_t sections = channels ? mNotchSets[0].size() : 0;
    // With three channels, 0 and 1 go through ProcessPair and 2 through processInplace; a mono
    // signal uses the single call alone.
    for (std::size_t s = 0; s < sections; ++s) {
        std::size_t c = 0;
        for (; c + 1 < channels; c += 2)
            dsp::fNotch::ProcessPair(mNotchSets[c][s], out[c], mNotchSets[c + 1][s], out[c + 1], frames);
        if (c < channels) mNotchSets[c][s].processInplace(out[c], frames);
    }
    // Outputs that have no matching input, or lie beyond the channels being filtered, are silenced
    // rather than left with old buffer contents.
    for (std::size_t c = channels; c < outputs; ++c)
        if (out[c]) accelerate::Zero(n, out[c]);
    if (mMeterActive.load(std::memory_order_relaxed)) mSpectrumMeter->Process(out, frames, inFlags);
}

void NotchFilter::Suspend()
{
    AudioFilter::Suspend();
}

// Rebuilds the sections directly instead of waiting for Process, so filtering starts without
// history from before the suspension.
void NotchFilter::Resume()
{
    AudioFilter::Resume();
    InitializeNotchFilters(mNotchSets);
    SetRuntimeParams(mNotchSets);
    mNeedsInit.store(false, std::memory_order_relaxed);
    mParamsChanged.store(false, std::memory_order_relaxed);
    const std::size_t channels = mNumChannels.load(std::memory_order_relaxed);
    // Ends any ramp begun by setting the coefficients above, so the first block runs on the final
    // ones.
    for (std::size_t c = 0; c < channels; ++c)
        for (auto& section : mNotchSets[c]) section.TerminateRamp();
}

// The base class takes the rate first, because Nyquist() reads it back when the bounds are
// renewed. The sections need rebuilding even though no frequency in Hz has moved, as their
// coefficients depend on the rate.
void NotchFilter::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    mSpectrumMeter->SetSampleRate(rate);
    SampleRateDependentInitialization();
    StoreValue(kOriginalSampleRate, rate);
    mNeedsInit.store(true, std::memory_order_relaxed);
    mParamsChanged.store(true, std::memory_order_release);
}

// Moves the upper bound of the frequency and range parameters to the new Nyquist frequency and
// opens the range up to it. The pending range values are refreshed because the same Hz now has
// another normalised value.
void NotchFilter::SampleRateDependentInitialization()
{
    const float nyq = Nyquist();
    for (int index = 0; index < kParameterCount; ++index)
        if (FollowsNyquist(index))
            if (auto* info = dynamic_cast<GenericParameterInfo*>(mParameterInfos[static_cast<std::size_t>(index)].get()))
                info->SetHiBound(nyq);
    StoreValue(kRangeEnd, nyq);
    mPendingValues[kRangeStart] = mParameterInfos[kRangeStart]->ToNormalized(Value(kRangeStart));
    mPendingValues[kRangeEnd] = mParameterInfos[kRangeEnd]->ToNormalized(Value(kRangeEnd));
}

void NotchFilter::OnNumberOfChannelsChanged(std::size_t n)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(n);
    // Channels above kMaxChannels have no sections; Process fills their outputs with zeros.
    mNumChannels.store(std::min(n, kMaxChannels), std::memory_order_relaxed);
    mNeedsInit.store(true, std::memory_order_relaxed);
    mParamsChanged.store(true, std::memory_order_release);
    mSpectrumMeter->SetChannelCount(static_cast<int>(std::min(n, kMaxChannels)));
}

int NotchFilter::GetNumFactoryPresets()
{
    return kPresetCount;
}

WString NotchFilter::GetFactoryPresetName(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kPresetCount)) return {};
    return Localize(kPresetRows[index].name);
}

// Sends each value through SetParameter, so rounding and change flags work as for a single edit,
// and reports the preset once at the end.
void NotchFilter::SetFactoryPreset(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kPresetCount)) return;
    const auto values = Normalized(kPresetRows[index]);
    const float nyq = Nyquist();
    for (int j = 0; j < kParameterCount; ++j) {
        float v = values[static_cast<std::size_t>(j)];
        // The rows hold frequencies normalised at 44.1 kHz: they are applied in Hz.
        if (j < 6 || j == kRangeStart) {
            const float hz = kMinFrequency + v * (kPresetNyquist - kMinFrequency);
            // At 48 kHz a row's 60 Hz becomes 59.5 / 23999.5, about 0.0025, instead of 0.0027. At
            // 32 kHz a row's 17800 Hz is held at 16000. Range End is left as a fraction, so 1.0
            // means the current Nyquist frequency.
            v = mParameterInfos[static_cast<std::size_t>(j)]->ToNormalized(std::min(hz, nyq));
        }
        SetParameter(j, v);
    }
    SendPresetChanged();
}

// The finishing step runs after a failed load as well, so that loading is always brought to an
// end; it is told the result and rescales frequencies only on success.
bool NotchFilter::LoadSettings(const PresetData& data)
{
    StartLoadingSettings();
    const bool loaded = AudioFilter::LoadSettings(data);
    FinishLoadingSettings(loaded);
    return loaded;
}

void NotchFilter::StartLoadingSettings()
{
    // Entries that the settings do not record keep the values in use.
    for (int i = 0; i < kParameterCount; ++i) mPendingValues[static_cast<std::size_t>(i)] = GetParameter(i);
    AudioFilter::StartLoadingSettings();
}

bool NotchFilter::LoadParams(const PresetData& data)
{
    const bool result = AudioFilter::LoadParams(data);
    SendPresetChanged();
    return result;
}

void NotchFilter::FinishLoadingSettings(bool success)
{
    // Loading has to be ended first: while it lasts, SetParameter would put the values back among
    // the pending ones instead of applying them.
    AudioFilter::FinishLoadingSettings(success);
    SetParameter(kAmplifyAll, mPendingValues[kAmplifyAll]);
    const float rate = GetSampleRate();
    // A rate above 1 Hz also keeps the divisor of the ratio below greater than zero.
    if (success && rate > 1.0f) {
        const float storedPlain = mParameterInfos[kOriginalSampleRate]->FromNormalized(mPendingValues[kOriginalSampleRate]);
        // Frequencies were stored over the bounds of the rate they were saved at: each is
        // brought back to its frequency in Hz, at most the current Nyquist frequency.
        if (std::isfinite(storedPlain) && storedPlain >= 1.0f && storedPlain < 1e7f) {
            // The rate went through a normalised float and may come back slightly off, so it is
            // rounded to whole Hz before being compared.
            const float stored = std::trunc(storedPlain + 0.5f);
            if (stored != rate) {
                // Example: 1000 Hz saved at 44.1 kHz is 0.04533, which reads as about 1088.4 Hz
                // with the 48 kHz bounds. The ratio 22049.5 / 23999.5 brings (1088.4 - 0.5) back
                // to 999.5, and adding 0.5 gives 1000 Hz.
                const float ratio = (stored / 2.0f - kMinFrequency) / (rate / 2.0f - kMinFrequency);
                for (int k = 0; k < 6; ++k) {
                    const auto& info = mParameterInfos[static_cast<std::size_t>(k)];
                    const float f = info->FromNormalized(mPendingValues[static_cast<std::size_t>(k)]);
                    mPendingValues[static_cast<std::size_t>(k)] =
                        info->ToNormalized(std::min(rate / 2.0f, (f - kMinFrequency) * ratio + kMinFrequency));
                }
            }
        }
    }
    // The stored gains are the settings' own: the Fixed Gain that follows Amplify All does not
    // rewrite them here.
    mApplyingLoaded = true;
    // The saved rate is left out: it served to interpret the frequencies and says nothing about
    // the rate in use.
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kOriginalSampleRate) SetParameterAutomated(i, mPendingValues[static_cast<std::size_t>(i)]);
    mApplyingLoaded = false;
}

// Passes a running response through the sections in turn, starting from 1, so the result is that
// of the whole cascade. Channel 0 is enough, since all channels get the same parameters.
// GetCustomData must have prepared mResponseSets beforehand.
float NotchFilter::CalculateFilterResponse(float frequency) const
{
    float r = 1.0f;
    for (const auto& section : mResponseSets[0]) r = section.computeResponse(frequency, r);
    return r;
}

// Supplies the response curve in dB at count frequencies, for which 0 only. Any other kind, or a
// count of 0, empties out and returns 0.
std::size_t NotchFilter::GetCustomData(int which, std::size_t count, std::vector<float>& out)
{
    if (which != 0 || count == 0) {
        out.clear();
        return 0;
    }
    InitializeNotchFilters(mResponseSets);
    SetRuntimeParams(mResponseSets);
    const float lo = std::max(kMinFrequency, Value(kRangeStart));
    // Range Start may be set above Range End; the range then shrinks to a single frequency instead
    // of running backwards.
    const float hi = std::max(lo, Value(kRangeEnd));
    std::vector<float> curve;
    curve.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Equal steps on a logarithmic scale: from 20 to 20000 Hz with three points gives 20, 200
        // and 2000. The index stays below count, so the upper end itself is not reached.
        const double f = lo * std::pow(static_cast<double>(hi) / lo, static_cast<double>(i) / static_cast<double>(count));
        const float r = CalculateFilterResponse(static_cast<float>(f));
        // A response of 0 has no finite logarithm and is shown as -96 dB; 0.1 gives -20 dB.
        curve.push_back(r == 0.0f ? -96.0f : static_cast<float>(20.0 * std::log10(r)));
    }
    out.swap(curve);
    return count;
}

namespace {
// Constructed during static initialisation. The ID and GUID that CreateDescriptor uses are defined
// above it in the same source, and so are initialised earlier; they need to stay above it.
const AudioFilterRegistrar sNotchFilterRegistrar(CreateDescriptor, CreateEffect<NotchFilter>);
}  // namespace

}  // namespace notchfilter
}  // namespace zelaudiofilters
