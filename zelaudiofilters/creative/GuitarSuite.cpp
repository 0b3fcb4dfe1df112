/*
 * Guitar effect chain: a compressor, one of three filters, one of three distortions and a box
 * modeler run in that order, and the result is mixed with a delayed copy of the input. Parameter
 * changes arrive through SetDSPParameter, which hands them to setters that scale them for the DSP
 * objects and store the plain value for GetDSPParameter. Process cuts the host's block into pieces
 * that fit the preallocated planes, and ProcessPiece runs the chain on each. The dry path, and the
 * wet path while the compressor is bypassed, go through histories as long as the compressor's
 * latency, so the two stay aligned. RebuildDelayLinesAndBuffers must therefore follow a change of
 * rate or layout before the next piece is processed.
 */
#include "zelaudiofilters/creative/GuitarSuite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters::guitarsuite {
namespace {

using zel::utility::Guid;

// Handed to MakeDescriptor together with the effect ID as the identity the effect is registered
// under, so it has to stay the same for anything stored against it to match.
const Guid kGuitarSuiteGuid(0xDB15E30F, 0x5FCE, 0x4E0B, 0xBE, 0x27, 0x31, 0x73, 0x37, 0xA6, 0x85, 0x26);
constexpr const char* kTitleKey = "$$$/zelaudiofilters/GuitarSuiteTitle=GuitarSuite";

// One numeric parameter as SetupParameterInfos passes it to GenericParameterInfo. The range is in
// the plain units the DSP setters take, such as Hz or percent, not 0..1.
struct NumericRow {
    const char* nameKey;
    const wchar_t* units;
    int unit;
    float lo, hi;
};
// A row's position is its parameter index, so the rows must keep the order of the index constants.
// The four bypass rows are switches on a 0..1 range, which SetDSPParameter splits at 0.5.
constexpr NumericRow kNumericRows[9] = {
    {"$$$/zelaudiofilters/GuitarSuite/CompAmount=Comp Amount", L"%", 4, 0.0f, 100.0f},
    {"$$$/zelaudiofilters/GuitarSuite/FilterFreq=Filter Freq", L"Hz", 1, 20.0f, 20000.0f},
    {"$$$/zelaudiofilters/GuitarSuite/FilterResonance=Filter Resonance", L"%", 4, 0.0f, 100.0f},
    {"$$$/zelaudiofilters/GuitarSuite/DistAmount=Dist Amount", L"%", 4, 0.0f, 100.0f},
    {"$$$/zelaudiofilters/GuitarSuiteMix=Mix", L"%", 4, 0.0f, 100.0f},
    {"$$$/zelaudiofilters/BypassCompressor=Bypass Compressor", L"", 3, 0.0f, 1.0f},
    {"$$$/zelaudiofilters/BypassFilter=Bypass Filter", L"", 3, 0.0f, 1.0f},
    {"$$$/zelaudiofilters/BypassDistortion=Bypass Distortion", L"", 3, 0.0f, 1.0f},
    {"$$$/zelaudiofilters/BypassBoxModeler=Bypass Box Modeler", L"", 3, 0.0f, 1.0f},
};

// The position is the stored value: 0 runs retro_, 1 runs rez_, and 2 to 6 all run talkBox_ with a
// vowel mode of the value minus 2. TalkBox I, for example, is 4 and gives vowel mode 2. Reordering
// the names would change what presets and saved settings select.
const char* const kFilterChoices[] = {
    "$$$/zelaudiofilters/GuitarSuite/Filter/Retro=Retro",
    "$$$/zelaudiofilters/GuitarSuite/Filter/Rez=Rez",
    "$$$/zelaudiofilters/GuitarSuite/Filter/TalkBoxA=TalkBox A",
    "$$$/zelaudiofilters/GuitarSuite/Filter/TalkBoxE=TalkBox E",
    "$$$/zelaudiofilters/GuitarSuite/Filter/TalkBoxI=TalkBox I",
    "$$$/zelaudiofilters/GuitarSuite/Filter/TalkBoxO=TalkBox O",
    "$$$/zelaudiofilters/GuitarSuite/Filter/TalkBoxU=TalkBox U",
};
// ProcessPiece maps 0 to garageFuzz_, 1 to smoothOverdrive_ and any other value to straightFuzz_,
// so a new name here also needs a new branch there.
const char* const kDistTypeChoices[] = {
    "$$$/zelaudiofilters/GuitarSuite/DistType/GarageFuzz=Garage Fuzz",
    "$$$/zelaudiofilters/GuitarSuite/DistType/SmoothOverdrive=Smooth Overdrive",
    "$$$/zelaudiofilters/GuitarSuite/DistType/StraightFuzz=Straight Fuzz",
};
// The position goes unchanged to the mode setter of each of the three filters.
const char* const kFilterTypeChoices[] = {
    "$$$/zelaudiofilters/GuitarSuite/FilterType/Lowpass=Lowpass",
    "$$$/zelaudiofilters/GuitarSuite/FilterType/Highpass=Highpass",
    "$$$/zelaudiofilters/GuitarSuite/FilterType/Bandpass=Bandpass",
};
// The position, 0 to 14, goes unchanged to BoxModeler::SetBoxModel, so this order has to agree
// with the model numbers used there.
const char* const kBoxModelChoices[] = {
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/ClassicBritishStack=Classic British Stack",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/ClassicAmericanCombo=Classic American Combo",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/CleanAmericanJazz=Clean American Jazz",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/ClassicWarm=Classic Warm",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/BassCabinet=Bass Cabinet",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/DualChorus=Dual Chorus",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/1960sAmerican=1960's American",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/1970sHardRock=1970's Hard Rock",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/Deep4x12=Deep 4x12",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/NonAmpClockRadio=Non-Amp: Clock Radio",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/NonAmpMetalBowl=Non-Amp: Metal Bowl",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/NonAmpTinCan=Non-Amp: Tin Can",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/SpecialFxGlassyHighEnd=Special Fx: Glassy High End",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/SpecialFxSharpTransients=Special Fx: Sharp Transients",
    "$$$/zelaudiofilters/GuitarSuite/BoxModel/SpecialFxResonantToneSweeps=Special Fx: Resonant Tone Sweeps",
};

// N is deduced from the array, so a name added to a list is picked up without a count to adjust.
// The entries are keyed from 0, which makes the key the value that SetDSPParameter receives.
template <std::size_t N>
ParameterInfoPtr MakeEnumInfo(const char* nameKey, const char* const (&choices)[N])
{
    EnumParameterInfo::Entries entries;
    for (std::size_t i = 0; i < N; ++i) entries[static_cast<int>(i)] = Localize(choices[i]);
    return std::make_shared<EnumParameterInfo>(Localize(nameKey), WString(), entries, true);
}

// destination = the history (length samples, oldest first) followed by source, its first
// frames samples; the history keeps the last length samples. source and destination are
// distinct. Whole runs are copied, not sample by sample.
void Delay(const float* source, float* destination, std::size_t frames, float* history, std::size_t length)
{
    // With no latency there is nothing to hold back, and history is left untouched.
    if (length == 0) {
        std::memcpy(destination, source, frames * sizeof(float));
    } else if (frames >= length) {
        // The whole history goes out and is refilled from the end of source. With length 3,
        // history h0 h1 h2 and source s0..s4, destination becomes h0 h1 h2 s0 s1 and history s2 s3
        // s4. The history must be read before the last copy overwrites it.
        std::memcpy(destination, history, length * sizeof(float));
        std::memcpy(destination + length, source, (frames - length) * sizeof(float));
        std::memcpy(history, source + frames - length, length * sizeof(float));
    } else {
        // The piece is shorter than the delay, so only the oldest samples go out and the rest move
        // to the front. With length 5, history h0..h4 and source s0 s1, destination becomes h0 h1
        // and history h2 h3 h4 s0 s1. The move overlaps itself whenever frames is less than half
        // of length, hence memmove.
        std::memcpy(destination, history, frames * sizeof(float));
        std::memmove(history, history + frames, (length - frames) * sizeof(float));
        std::memcpy(history + length - frames, source, frames * sizeof(float));
    }
}

}  // namespace

// Each name holds a lookup path and, after the equals sign, the readable text. The compiler
// rejects a nineteenth row, but a missing one would silently become a row of zeros and a null
// name, so the bound has to follow the number of rows.
const GuitarSuite::Program GuitarSuite::kFactoryPresets[18] = {
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset1Name=Big And Dumb", 70.4f, 1000.0f, 20.0f, 72.2f, 100.0f, false, true, false, false, 0, 1, 0, 4},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset2Name=Breakfast of Radiation", 61.1f, 674.0f, 100.0f, 59.3f, 50.0f, false, false, false, false, 0, 0, 2, 3},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset3Name=Driven Box", 50.9f, 20000.0f, 0.0f, 50.0f, 100.0f, false, true, true, false, 0, 0, 0, 6},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset4Name=Drum Suite", 100.0f, 1000.0f, 0.0f, 44.4f, 50.0f, false, true, false, false, 0, 0, 0, 13},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset5Name=Drunken Filter", 28.7f, 522.0f, 34.3f, 55.6f, 100.0f, false, false, false, false, 5, 0, 0, 6},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset6Name=Fundamental Frequency", 0.0f, 420.0f, 94.9f, 0.0f, 50.0f, true, false, true, false, 5, 0, 2, 9},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset7Name=Gadget Kick", 50.0f, 180.0f, 30.0f, 30.0f, 50.0f, true, false, false, true, 0, 0, 0, 0},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset8Name=Grade A", 50.0f, 880.0f, 50.0f, 50.0f, 50.0f, true, false, false, true, 3, 2, 1, 0},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset9Name=Lowest Fidelity", 70.4f, 1549.0f, 53.7f, 54.6f, 100.0f, false, false, false, true, 3, 0, 2, 6},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset10Name=Metal Screamer", 0.0f, 20000.0f, 0.0f, 100.0f, 100.0f, true, false, false, false, 2, 2, 0, 4},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset11Name=Mix-n-Mojo", 100.0f, 6000.0f, 30.0f, 33.3f, 50.0f, false, false, false, false, 1, 0, 0, 7},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset12Name=Rez Box", 63.0f, 4593.0f, 77.8f, 46.3f, 100.0f, false, false, false, false, 0, 0, 0, 1},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset13Name=Ridiculous Resonance", 100.0f, 1876.0f, 100.0f, 69.4f, 100.0f, false, false, false, false, 0, 0, 0, 9},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset14Name=Slightly Burned", 0.0f, 20000.0f, 48.1f, 100.0f, 100.0f, true, false, false, true, 1, 1, 0, 6},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset15Name=Supermarket Speakers", 100.0f, 1876.0f, 47.2f, 43.5f, 88.9f, false, false, false, false, 1, 0, 1, 9},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset16Name=The Old School", 100.0f, 766.0f, 0.0f, 100.0f, 100.0f, false, false, false, true, 1, 2, 2, 6},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset17Name=Tin Can Telephony", 61.1f, 2800.0f, 85.0f, 0.0f, 50.0f, false, false, true, false, 1, 1, 2, 2},
    {"$$$/zelaudiofilters/GuitarSuitePresets/Preset18Name=Spasm", 50.0f, 1870.0f, 100.0f, 10.0f, 50.0f, true, false, false, false, 6, 2, 1, 2},
};

// The DSP objects start at 44100 Hz in stereo. The three distortions take no sample rate, which is
// why SetSampleRate leaves them out. The box modeler is told kPlaneFrames as its block size, the
// longest piece that Process ever hands it.
GuitarSuite::GuitarSuite()
    : HXEffect(kHalvexGuitarSuiteID, Localize(kTitleKey), 32, kParameterCount, false),
      compressor_(new dsp::dynamics::SingleBandCompressorDSP(44100.0, zelmediatypes::CreateStereoChannelLayout())),
      retro_(new dsp::guitarsuite::retro::Retro(44100.0f, zelmediatypes::CreateStereoChannelLayout())),
      rez_(new dsp::guitarsuite::rez::Rez(44100.0f, zelmediatypes::CreateStereoChannelLayout())),
      talkBox_(new dsp::guitarsuite::talkbox::TalkBox(44100.0f, zelmediatypes::CreateStereoChannelLayout())),
      garageFuzz_(new dsp::guitarsuite::garagefuzz::GarageFuzz(zelmediatypes::CreateStereoChannelLayout())),
      smoothOverdrive_(
          new dsp::guitarsuite::smoothoverdrive::SmoothOverdrive(zelmediatypes::CreateStereoChannelLayout())),
      straightFuzz_(new dsp::guitarsuite::straightfuzz::StraightFuzz(zelmediatypes::CreateStereoChannelLayout())),
      boxModeler_(new dsp::guitarsuite::boxmodeler::BoxModeler(44100.0f, zelmediatypes::CreateStereoChannelLayout(),
                                                               static_cast<int>(kPlaneFrames)))
{
    // Needs the DSP objects to exist already, since it passes the rate to them and then sizes the
    // buffers from the compressor's latency.
    SetSampleRate(44100.0f);
    SetupParameterInfos();
    AudioFilter::SetBlockSize(static_cast<int>(kPlaneFrames));

    // Fixed settings that no parameter exposes, along with starting values. Attack, release, the
    // distortions' output gains and the microphone settings are not touched again here, while the
    // compressor's output gain and the overdrive and trash values are recomputed by the amount
    // setters below.
    compressor_->SetAttack(20.0f);
    compressor_->SetRelease(200.0f);
    compressor_->SetOutputGain(0.0f);
    garageFuzz_->SetOverdrive(0.0f);
    garageFuzz_->SetTrash(0.4f);
    garageFuzz_->SetMixPercent(100.0f);
    garageFuzz_->SetOutputGain(-10.0f);
    smoothOverdrive_->SetOverdrive(0.0f);
    smoothOverdrive_->SetTrash(0.4f);
    smoothOverdrive_->SetMixPercent(100.0f);
    smoothOverdrive_->SetOutputGain(-8.0f);
    straightFuzz_->SetOverdrive(0.0f);
    straightFuzz_->SetTrash(0.4f);
    straightFuzz_->SetMixPercent(100.0f);
    straightFuzz_->SetOutputGain(-5.0f);
    boxModeler_->SetMixPercent(100.0f);
    boxModeler_->SetMicSeparation(0.0f);
    boxModeler_->SetMicSpread(1.0f);
    boxModeler_->SetMicType(0);

    // Going through the setters brings the DSP objects in line with the stored values. An amount
    // of 50 gives the compressor a threshold of -15, a ratio of 3.5 and an output gain of 2.5.
    SetCompAmount(50.0f);
    SetFilterFreq(1000.0f);
    SetFilterResonance(20.0f);
    SetDistAmount(0.0f);
    mix_ = 100.0f;
    // Starts with all four sections bypassed. With the mix at 100 the chain then passes its input
    // on unchanged apart from the delay of latency_ samples. The loop relies on the four bypass
    // indices being consecutive.
    for (int bypass = kBypassCompressor; bypass <= kBypassBoxModeler; ++bypass) SetDSPParameter(bypass, 1.0f);
    filter_ = 0;
    distType_ = 0;
    SetFilterType(0);
    SetBoxModel(0);
    // Comes last, when every value that GetDSPParameter can return has been set.
    SynchronizeUIParameters();
}

GuitarSuite::~GuitarSuite() = default;

void GuitarSuite::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    // The numeric parameters take indices 0 to 8, so the choice lists pushed after them become 9
    // to 12. Both groups must stay in the order of the index constants used by SetDSPParameter.
    for (int i = 0; i < 9; ++i) {
        const NumericRow& row = kNumericRows[i];
        infos.push_back(std::make_shared<GenericParameterInfo>(Localize(row.nameKey), WString(row.units), row.unit, i,
                                                               row.lo, row.hi, true, false, 1, 6));
    }
    infos.push_back(MakeEnumInfo("$$$/zelaudiofilters/Filter=Filter", kFilterChoices));
    infos.push_back(MakeEnumInfo("$$$/zelaudiofilters/DistType=Dist Type", kDistTypeChoices));
    infos.push_back(MakeEnumInfo("$$$/zelaudiofilters/FilterType=Filter Type", kFilterTypeChoices));
    infos.push_back(MakeEnumInfo("$$$/zelaudiofilters/BoxModel=Box Model", kBoxModelChoices));
    SwapParameterInfos(infos);
}

void GuitarSuite::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    compressor_->SetSampleRate(rate);
    retro_->SetSampleRate(rate);
    rez_->SetSampleRate(rate);
    talkBox_->SetSampleRate(rate);
    boxModeler_->SetSampleRate(rate);
    // Has to follow the compressor's new rate, because the latency is read back from the
    // compressor and may have changed with it.
    RebuildDelayLinesAndBuffers();
}

// The base class hears of the count first and the rebuild runs last, since the rebuild reads
// GetNumChannels and the latency of the compressor in its new layout.
void GuitarSuite::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    const ChannelLayout layout = MonoOrStereoLayout(count);
    compressor_->SetAudioChannelLayout(layout);
    retro_->SetAudioChannelLayout(layout);
    rez_->SetAudioChannelLayout(layout);
    talkBox_->SetAudioChannelLayout(layout);
    garageFuzz_->SetAudioChannelLayout(layout);
    smoothOverdrive_->SetAudioChannelLayout(layout);
    straightFuzz_->SetAudioChannelLayout(layout);
    boxModeler_->SetAudioChannelLayout(layout);
    RebuildDelayLinesAndBuffers();
}

// Sizes everything ProcessPiece works on, so that processing itself allocates nothing here. It can
// move the planes and clears both histories, so it must not run while Process does.
void GuitarSuite::RebuildDelayLinesAndBuffers()
{
    const std::size_t channels = GetNumChannels();
    dryStorage_.resize(channels * kPlaneFrames);
    wetStorage_.resize(channels * kPlaneFrames);
    dryPlanes_.resize(channels);
    wetPlanes_.resize(channels);
    latency_ = compressor_->GetLatency();
    // Both histories hold latency_ samples per channel, one channel after the other. With 2
    // channels and a latency of 64 that is 128 floats, with channel 1 starting at 64. Assigning
    // rather than resizing also clears old audio whose layout no longer fits.
    dryHistory_.assign(channels * latency_, 0.0f);
    bypassHistory_.assign(channels * latency_, 0.0f);
    zeros_.assign(kPlaneFrames, 0.0f);
    // The plane pointers are taken only after the resizes, which may have moved the storage.
    for (std::size_t c = 0; c < channels; ++c) {
        dryPlanes_[c] = dryStorage_.data() + c * kPlaneFrames;
        wetPlanes_[c] = wetStorage_.data() + c * kPlaneFrames;
    }
}

// Clears the audio state of every section, bypassed ones included, and keeps the parameter values.
// Without clearing the histories, the first latency_ samples after a resume would be audio from
// before the suspend.
void GuitarSuite::Resume()
{
    AudioFilter::Resume();
    compressor_->Reset();
    retro_->Reset();
    rez_->Reset();
    talkBox_->Reset();
    garageFuzz_->Reset();
    smoothOverdrive_->Reset();
    straightFuzz_->Reset();
    boxModeler_->Reset();
    std::fill(dryHistory_.begin(), dryHistory_.end(), 0.0f);
    std::fill(bypassHistory_.begin(), bypassHistory_.end(), 0.0f);
}

// For the channels the compressor handles, bypassHistory_ is fed only while the compressor is
// bypassed, so by the next switch it would hold old audio. Both sides are cleared because either
// may take over. The dry history stays, as it is fed in every piece and is still current.
void GuitarSuite::ResetCompressorSection()
{
    compressor_->Reset();
    std::fill(bypassHistory_.begin(), bypassHistory_.end(), 0.0f);
}

// Turns one percentage into three compressor settings. The threshold falls from 0 to -30, the
// ratio rises from 2 to 5 and the output gain from 0 to 5, so even an amount of 0 keeps a ratio of
// 2.
void GuitarSuite::SetCompAmount(float amount)
{
    compAmount_ = amount;
    const float n = amount / 100.0f;
    compressor_->SetThreshold(-30.0f * n);
    compressor_->SetRatio(3.0f * n + 2.0f);
    compressor_->SetOutputGain(5.0f * n);
}

// All three filters get the value, not just the selected one, so a later change of filter_ finds
// the others already up to date. The resonance and filter type setters do the same.
void GuitarSuite::SetFilterFreq(float hz)
{
    filterFreq_ = hz;
    retro_->SetCutoff(hz);
    rez_->SetCutoff(hz);
    talkBox_->SetCutoff(hz);
}

void GuitarSuite::SetFilterResonance(float amount)
{
    filterResonance_ = amount;
    const float n = amount / 100.0f;
    retro_->SetResonance(n);
    rez_->SetResonance(n);
    talkBox_->SetResonance(n);
}

// Each distortion has its own scaling for the same percentage, and all three are kept current
// whichever is selected. At 50, garageFuzz_ gets an input gain of 4.25, an overdrive of 3 and a
// trash of 0.375.
void GuitarSuite::SetDistAmount(float amount)
{
    distAmount_ = amount;
    const float n = amount / 100.0f;
    garageFuzz_->SetInputGain(8.5f * n);
    garageFuzz_->SetOverdrive(6.0f * n);
    garageFuzz_->SetTrash(0.75f * n);
    smoothOverdrive_->SetInputGain(10.0f * n);
    smoothOverdrive_->SetOverdrive(7.0f * n);
    smoothOverdrive_->SetTrash(0.7f * n);
    straightFuzz_->SetInputGain(4.0f * n);
    straightFuzz_->SetOverdrive(6.0f * n);
    straightFuzz_->SetTrash(0.7f * n);
}

// The check keeps the unsigned subtraction from wrapping for values 0 and 1. For those the talk
// box keeps its last vowel, which is not heard while another filter runs.
void GuitarSuite::SetFilter(std::uint32_t filter)
{
    filter_ = filter;
    if (filter >= 2) talkBox_->SetVowelMode(filter - 2);
}

void GuitarSuite::SetFilterType(std::uint32_t type)
{
    filterType_ = type;
    retro_->SetMode(type);
    rez_->SetMode(type);
    talkBox_->SetFilterMode(type);
}

void GuitarSuite::SetBoxModel(std::uint32_t model)
{
    boxModel_ = model;
    boxModeler_->SetBoxModel(model);
}

// Values arrive in plain units, for example 1000 for 1000 Hz. A number that is not finite is
// refused for the indices up to kMix and leaves the old setting in place. For a bypass switch, NaN
// fails the 0.5 comparison and so reads as off.
void GuitarSuite::SetDSPParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount) return;
    const bool on = value >= 0.5f;
    const std::uint32_t choice = TruncateToUnsigned(value);
    // A value that is not a number (from a damaged chunk) would poison the chain for good.
    if (index <= kMix && !std::isfinite(value)) return;
    switch (index) {
    case kCompAmount: SetCompAmount(value); break;
    case kFilterFreq: SetFilterFreq(value); break;
    case kFilterResonance: SetFilterResonance(value); break;
    case kDistAmount: SetDistAmount(value); break;
    case kMix: mix_ = value; break;
    // Writing a bypass switch resets its section even when the value does not change, so a
    // repeated write also cuts off the tails. The filter and distortion cases reset all three of
    // their variants, because any of them may be selected next.
    case kBypassCompressor:
        bypassCompressor_ = on;
        ResetCompressorSection();
        break;
    case kBypassFilter:
        bypassFilter_ = on;
        retro_->Reset();
        rez_->Reset();
        talkBox_->Reset();
        break;
    case kBypassDistortion:
        bypassDistortion_ = on;
        garageFuzz_->Reset();
        smoothOverdrive_->Reset();
        straightFuzz_->Reset();
        break;
    case kBypassBoxModeler:
        bypassBoxModeler_ = on;
        boxModeler_->Reset();
        break;
    case kFilter: SetFilter(choice); break;
    case kDistType: distType_ = choice; break;
    case kFilterType: SetFilterType(choice); break;
    case kBoxModel: SetBoxModel(choice); break;
    default: break;
    }
}

// Returns the stored plain values, so a value set by SetDSPParameter comes back in the same units.
// Switches read as 1 or 0, and an unknown index gives 0.
float GuitarSuite::GetDSPParameter(int index)
{
    switch (index) {
    case kCompAmount: return compAmount_;
    case kFilterFreq: return filterFreq_;
    case kFilterResonance: return filterResonance_;
    case kDistAmount: return distAmount_;
    case kMix: return mix_;
    case kBypassCompressor: return bypassCompressor_ ? 1.0f : 0.0f;
    case kBypassFilter: return bypassFilter_ ? 1.0f : 0.0f;
    case kBypassDistortion: return bypassDistortion_ ? 1.0f : 0.0f;
    case kBypassBoxModeler: return bypassBoxModeler_ ? 1.0f : 0.0f;
    case kFilter: return static_cast<float>(filter_);
    case kDistType: return static_cast<float>(distType_);
    case kFilterType: return static_cast<float>(filterType_);
    case kBoxModel: return static_cast<float>(boxModel_);
    default: return 0.0f;
    }
}

void GuitarSuite::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    const std::size_t inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    const std::size_t outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    // Bounded by the planes that were actually built, so that a channel count ahead of the last
    // rebuild cannot index past them.
    const std::size_t channels = std::min(GetNumChannels(), dryPlanes_.size());
    SilenceFlags flags = inFlags;
    if (frames > 0 && channels > 0 && in != nullptr && out != nullptr) {
        const auto total = static_cast<std::size_t>(frames);
        // The planes hold kPlaneFrames samples, so longer blocks are cut. If kPlaneFrames were
        // 1024, a block of 2500 would run as 1024, 1024 and 452. The histories and DSP objects
        // carry their state from one piece to the next.
        for (std::size_t done = 0; done < total; done += kPlaneFrames) {
            const auto n = static_cast<std::uint32_t>(std::min(kPlaneFrames, total - done));
            ProcessPiece(in, out, done, n, inFlags, inputs, outputs);
        }
        // Outputs beyond the channels the chain runs are silent.
        for (std::size_t c = channels; c < outputs; ++c) accelerate::Zero(total, out[c]);
        // The chain ran every channel, silent ones included: their output carries the tails
        // of the delays and filters, so it is no longer marked silent.
        for (std::size_t c = 0; c < channels; ++c) flags.Clear(c);
    }
    // When nothing was processed, the input flags are handed on as they came.
    outFlags = flags;
}

// Runs the chain on one piece. frames must not exceed kPlaneFrames, the size of the planes and of
// zeros_. All channels are read into the planes before any output is written, so in and out may be
// the same buffers.
void GuitarSuite::ProcessPiece(float** in, float** out, std::size_t offset, std::uint32_t frames, SilenceFlags silence,
                               std::size_t inputs, std::size_t outputs)
{
    const std::size_t channels = std::min(GetNumChannels(), dryPlanes_.size());
    // Channels beyond those the compressor was laid out for take its latency as a delay even
    // while it runs, so that they stay aligned with their dry path.
    const std::size_t compressed = bypassCompressor_ ? 0 : std::min(channels, compressor_->GetNumChannels());
    // Limited to what dryHistory_ holds per channel, so that the offset c * latency stays inside
    // it. The test for zero channels avoids a division by zero.
    const std::size_t latency = std::min(latency_, channels > 0 ? dryHistory_.size() / channels : 0);
    for (std::size_t c = 0; c < channels; ++c) {
        // A silent channel, or one the input bus lacks, runs on zeros, so that the delays and
        // filters carry on as they would on silence and the output does not depend on how the
        // host cut and flagged its blocks.
        const float* source = c < inputs && !silence.IsSet(c) ? in[c] + offset : zeros_.data();
        // The dry history advances in every piece, whatever is bypassed, so a change of mix or
        // bypass finds it current.
        Delay(source, dryPlanes_[c], frames, dryHistory_.data() + c * latency, latency);
        // A compressed channel is copied undelayed, since the compressor brings its own latency.
        // Any other channel gets the same number of samples from bypassHistory_, so bypassing the
        // compressor does not shift the wet signal in time.
        if (c < compressed) accelerate::Copy(frames, source, wetPlanes_[c]);
        else Delay(source, wetPlanes_[c], frames, bypassHistory_.data() + c * latency, latency);
    }

    float** wet = wetPlanes_.data();
    // The sections are told that no channel is silent, so they process all of them and their tails
    // ring out.
    const SilenceFlags none;
    if (compressed > 0) compressor_->Process(wet, wet, frames, none);

    // The sections work in place on the wet planes, so the order of these blocks is the order of
    // the effects. Only the selected filter and distortion run, and the others keep their state as
    // it was.
    if (!bypassFilter_) {
        if (filter_ == 0) retro_->ProcessInPlace(frames, wet, none);
        else if (filter_ == 1) rez_->ProcessInPlace(frames, wet, none);
        else talkBox_->ProcessInPlace(frames, wet, none);
    }
    if (!bypassDistortion_) {
        if (distType_ == 0) garageFuzz_->ProcessInPlace(frames, wet, none);
        else if (distType_ == 1) smoothOverdrive_->ProcessInPlace(frames, wet, none);
        else straightFuzz_->ProcessInPlace(frames, wet, none);
    }
    if (!bypassBoxModeler_) boxModeler_->ProcessInPlace(frames, wet, none);

    // A linear blend whose weights add up to 1. A mix of 88.9 gives 0.889 of the processed signal
    // and 0.111 of the dry one, and 0 gives only the delayed dry signal.
    const float m = mix_ * 0.01f;
    const float d = 1.0f - m;
    // Channels without an output have still gone through the chain, which keeps their state going,
    // but are not written.
    for (std::size_t c = 0; c < std::min(channels, outputs); ++c) {
        float* destination = out[c] + offset;
        const float* dry = dryPlanes_[c];
        const float* processed = wetPlanes_[c];
        for (std::uint32_t i = 0; i < frames; ++i) destination[i] = d * dry[i] + m * processed[i];
    }
}

namespace {

// Builds the descriptor from the same title key that the constructor uses and ties it to the
// effect's ID and GUID.
std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 0};
    return MakeDescriptor(d, kHalvexGuitarSuiteID, kGuitarSuiteGuid);
}

// Constructing this static object is what registers the effect, so it has to stay even though
// nothing here refers to it by name. It receives the descriptor function and the factory that
// creates a GuitarSuite.
const AudioFilterRegistrar sGuitarSuiteRegistrar(CreateDescriptor, CreateEffect<GuitarSuite>);

}  // namespace

}  // namespace zelaudiofilters::guitarsuite
