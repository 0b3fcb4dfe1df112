/*
 * Runs a stereo or multichannel signal through a fixed mastering chain: equaliser, reverb, a split
 * into three bands, an exciter on the high band, a widener on the mid and high bands, the band
 * sum, a limiter and an output gain, with an optional meter at the end. Settings arrive by
 * parameter index in SetDSPParameter, which passes them to a processor or to a setter that also
 * stores the raw value for reading back. Presets and legacy chunks end up as the same 18 indexed
 * values. The index order is shared by SetupParameterInfos, SetDSPParameter, GetDSPParameter and
 * SetDSPProgram, so a change in one has to be made in all four.
 */
#include "zelaudiofilters/creative/Mastering.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters::mastering {

const zel::utility::Guid kMasteringGuid(0x5D0CB6AA, 0xEEA0, 0x4EED, 0x8B, 0x9A, 0xF8, 0x0B, 0x4D, 0x12, 0xB0, 0xAD);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/MasteringTitle=Mastering";
// Rate and block size used only while constructing; SetSampleRate and SetBlockSize replace them
// afterwards.
constexpr float kInitialRate = 44100.0f;
constexpr int kInitialBlock = 8192;
// Equaliser shape of bands 1, 2, 3: low shelf, peak, high shelf.
constexpr unsigned kBandShapes[3] = {1, 0, 2};
// Three cutoffs for the four bands the crossover is created with. The constructor then replaces
// them through SetCutoffs, so they do not set the split that ProcessChain hears.
constexpr float kCutoffs[3] = {120.0f, 2000.0f, 10000.0f};

// Starting values for all six equaliser bands, with every gain at 0 dB. Only the first three carry
// a real frequency; the constructor switches the other three off.
dsp::MasteringEQ::MasteringEQ::MasteringEQDefaultSet DefaultBandSet()
{
    dsp::MasteringEQ::MasteringEQ::MasteringEQDefaultSet set;
    const float frequency[6] = {30.0f, 780.0f, 12000.0f, 0.0f, 0.0f, 0.0f};
    const float q[6] = {6.0f, 1.0f, 6.0f, 0.3f, 0.3f, 0.3f};
    for (int b = 0; b < 6; ++b) {
        set.frequency[b] = frequency[b];
        set.gain[b] = 0.0f;
        set.q[b] = q[b];
    }
    return set;
}

// Localized text of a per-band key with "@0" replaced by the band number.
WString BandName(const char* key, int band)
{
    // The number is built as a single character, so band must stay within 0..9: band 2 gives L'0'
    // + 2, which is L'2'.
    return FormatLocalizedString(key, WString(1, static_cast<wchar_t>(L'0' + band)));
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    // The title key and the effect ID are the same constants the constructor hands to HXEffect;
    // change them in both places together.
    return MakeDescriptor({.titleKey = kTitleKey, .category = 40, .mono = true, .stereo = true, .surround51 = true,
                           .multi = true},
                          kHalvexSimpleMasteringID, kMasteringGuid);
}

}  // namespace

// Adjacent string literals are joined, so ZEL_MASTERING_PRESET(2) "Club Master" becomes one key
// ending in "Preset2Name=Club Master". The number is part of the key, so renumbering a preset
// changes its key.
#define ZEL_MASTERING_PRESET(n) "$$$/zelaudiofilters/MasteringPresets/Preset" #n "Name="
// The values are positional: their order has to follow the member order of Program, and a member
// inserted there shifts everything after it here.
const Mastering::Program Mastering::kFactoryPresets[10] = {
    {ZEL_MASTERING_PRESET(1) "Bright Hype", false, true, true, 30, 361.5f, 2722, 0, -2.8f, 1.9f, 12, 0.5f, 12, 10, 0, 80,
     20, 0, 2},
    {ZEL_MASTERING_PRESET(2) "Club Master", true, false, false, 227.7f, 780, 4536, 0.8f, 0, 0.8f, 12, 1, 12, 0, 50, 20,
     30, 0, 1},
    {ZEL_MASTERING_PRESET(3) "Dream Sequence", true, true, true, 60, 370, 2928, -4.7f, -3.1f, 1.4f, 12, 0.6f, 12, 90, 34,
     64, 15, 0, 2},
    {ZEL_MASTERING_PRESET(4) "Drum Spreader", false, true, true, 30, 617, 8747, 0, 2.8f, -1.1f, 12, 0.9f, 12, 25, 60, 25,
     45, 0, 1},
    {ZEL_MASTERING_PRESET(5) "Make Room For Vocals", false, true, false, 30, 1844, 12000, 0, -6, 0, 12, 0.3f, 12, 0, 100,
     20, 20, 0, 2},
    {ZEL_MASTERING_PRESET(6) "Mid Enhancer", false, true, false, 30, 845, 12000, 0, 2.5f, 0, 6, 0.6f, 6, 20, 70, 0, 5, 0,
     2},
    {ZEL_MASTERING_PRESET(7) "Reducer", true, false, true, 110, 780, 4200, -2.2f, 0, -1.1f, 6.1f, 1, 4.1f, 0, -45, 0, 0,
     0, 1},
    {ZEL_MASTERING_PRESET(8) "Stereo to Mono", false, false, false, 30, 780, 12000, 0, 0, 0, 12, 1, 12, 0, -100, 0, 0, 0,
     1},
    {ZEL_MASTERING_PRESET(9) "Subtle Clarity", false, true, false, 30, 2033, 12000, 0, 1.4f, 0, 6, 0.6f, 6, 20, 30, 15,
     15, 0, 0},
    {ZEL_MASTERING_PRESET(10) "Warm Concert Hall", true, true, false, 55, 3550, 12000, 0.3f, -2.5f, 0, 12, 0.8f, 6, 63,
     60, 40, 15, 0, 1},
};
#undef ZEL_MASTERING_PRESET

// The processors are created first because every later step calls through them. Rate and block
// size follow, then the settings no parameter controls, then a reset of the audio path, and last
// the synchronisation of the UI values.
Mastering::Mastering()
    : HXEffect(kHalvexSimpleMasteringID, Localize(kTitleKey), kMaxChannels, kParameterCount, true)
{
    eq_.reset(new dsp::MasteringEQ::MasteringEQ(kInitialRate, 2, kInitialBlock, DefaultBandSet()));
    reverb_.reset(new dsp::PlateReverb::PlateReverb(kInitialRate, 2, kInitialBlock));
    widener_.reset(new dsp::StereoWidener::StereoWidener(kInitialRate, 2));
    crossover_.reset(new dsp::crossover::CrossOver(kInitialBlock, kInitialRate, 2, nullptr, 4,
                                                   dsp::crossover::kCrossOverTypeLinearPhase, kCutoffs));
    exciter_.reset(new dsp::HarmonicExciter::HarmonicExciter(kInitialRate, 2));
    limiter_.reset(new dsp::TubeLimiter::TubeLimiter(kInitialBlock, kInitialRate, 2));
    // Prepared when the meter is first switched on: most instances never show it.
    meter_.reset(new dsp::spectrummeter::SpectrumMeterDSP(kInitialRate, 2, dsp::spectrummeter::DeferPreparation()));
    meterActive_.store(false);

    // The base class version is named explicitly and the processors are then set one by one; the
    // block size below is handled the same way.
    AudioFilter::SetSampleRate(kInitialRate);
    eq_->SetSampleRate(kInitialRate);
    reverb_->SetSampleRate(kInitialRate);
    widener_->SetSampleRate(kInitialRate);
    crossover_->SetSampleRate(kInitialRate);
    exciter_->SetSampleRate(kInitialRate);
    limiter_->SetSampleRate(kInitialRate);
    meter_->SetSampleRate(kInitialRate);

    SetupParameterInfos();

    AudioFilter::SetBlockSize(kInitialBlock);
    reverb_->SetBlockSize(kInitialBlock);
    crossover_->SetMaxProcessingBlockSize(kInitialBlock);
    limiter_->SetMaxProcessingBlockSize(kInitialBlock);

    for (unsigned b = 0; b < 3; ++b) eq_->SetBandShape(b, kBandShapes[b]);
    // Bands 3 to 5 stay off for good: the parameter indices reach only bands 0 to 2.
    for (unsigned b = 3; b < 6; ++b) eq_->SetBandEnable(b, false);
    // These reverb settings stay fixed. SetReverbAmount varies the others: wet and dry level, room
    // size, width and high-frequency damping.
    reverb_->SetDampingLF(0.0f);
    reverb_->SetReflectionsDelay(0.0f);
    reverb_->SetLowCutoffFreq(50.0f);
    reverb_->SetLowCutoffQ(2.0f);
    reverb_->SetHighCutoffFreq(7000.0f);
    reverb_->SetHighCutoffQ(2.0f);
    widener_->SetDelay(0.0f);
    // Two cutoffs give three bands: below 2000 Hz, 2000 to 5000 Hz, and above 5000 Hz.
    // ProcessChain reads them as crossover outputs 0, 1 and 2.
    crossover_->SetCutoffs({2000.0f, 5000.0f}, 2);
    exciter_->SetMixPercent(100.0f);
    limiter_->SetCharacter(4.0f);
    limiter_->SetPreventIntersampleClips(false);
    eq_->Reset();
    reverb_->Reset();
    widener_->Reset();
    crossover_->Reset();
    exciter_->Reset();
    limiter_->Reset();

    SynchronizeUIParameters();
}

// The processors go in reverse order of creation, the meter first.
Mastering::~Mastering()
{
    meter_.reset();
    limiter_.reset();
    exciter_.reset();
    crossover_.reset();
    widener_.reset();
    reverb_.reset();
    eq_.reset();
}

void Mastering::SetupParameterInfos()
{
    // The position in this list is the parameter index. The lambda takes it from infos.size()
    // before the new entry is added, so the first entry gets 0 and inserting one in the middle
    // renumbers all that follow.
    zel::Vector<ParameterInfoPtr> infos;
    auto generic = [&](const WString& name, const wchar_t* unitText, int unit, float lo, float hi) {
        infos.push_back(std::make_shared<GenericParameterInfo>(name, WString(unitText), unit,
                                                               static_cast<int>(infos.size()), lo, hi, true, false, 1, 6));
    };
    // Bands count from 1 in the displayed names but from 0 in the indices: "EQ Band 1 Freq" is
    // parameter 0.
    for (int b = 1; b <= 3; ++b)
        generic(BandName("$$$/zelaudiofilters/Mastering/EQBandXFreq=EQ Band @0 Freq", b), L"Hz", 1, 20.0f, 20000.0f);
    for (int b = 1; b <= 3; ++b)
        generic(BandName("$$$/zelaudiofilters/Mastering/EQBandXGain=EQ Band @0 Gain", b), L"dB", 2, -30.0f, 15.0f);
    for (int b = 1; b <= 3; ++b)
        generic(BandName("$$$/zelaudiofilters/Mastering/EQBandXQ=EQ Band @0 Q", b), L"Q", 0, 0.2f, 12.0f);
    generic(Localize("$$$/zelaudiofilters/Mastering/ReverbAmount=Reverb Amount"), L"", 4, 0.0f, 100.0f);
    generic(Localize("$$$/zelaudiofilters/Mastering/WidenerWidth=Widener Width"), L"", 4, -100.0f, 100.0f);
    generic(Localize("$$$/zelaudiofilters/Mastering/ExciterAmount=Exciter Amount"), L"%", 4, 0.0f, 100.0f);
    generic(Localize("$$$/zelaudiofilters/Mastering/LoudnessMaximizerAmount=Loudness Maximizer Amount"), L"%", 4, 0.0f,
            100.0f);
    generic(Localize("$$$/zelaudiofilters/Mastering/OutputGain=Output Gain"), L"dB", 2, -30.0f, 15.0f);
    for (int b = 1; b <= 3; ++b)
        generic(BandName("$$$/zelaudiofilters/Mastering/EQBandXEnable=EQ Band @0 Enable", b), L"", 3, 0.0f, 1.0f);
    // The keys are the mode numbers that parameter 17 passes to the exciter: 0 Retro, 1 Tape, 2
    // Tube.
    EnumParameterInfo::Entries modes;
    modes[0] = Localize("$$$/zelaudiofilters/Mastering/ExciterMode/Retro=Retro");
    modes[1] = Localize("$$$/zelaudiofilters/Mastering/ExciterMode/Tape=Tape");
    modes[2] = Localize("$$$/zelaudiofilters/Mastering/ExciterMode/Tube=Tube");
    // No index is passed here; the entry lands at 17 because 9 equaliser values, 5 amounts and 3
    // enables precede it.
    infos.push_back(std::make_shared<EnumParameterInfo>(Localize("$$$/zelaudiofilters/Mastering/ExciterMode=Exciter Mode"),
                                                        WString(), modes, true));
    SwapParameterInfos(infos);
}

void Mastering::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    eq_->SetSampleRate(rate);
    reverb_->SetSampleRate(rate);
    widener_->SetSampleRate(rate);
    crossover_->SetSampleRate(rate);
    exciter_->SetSampleRate(rate);
    limiter_->SetSampleRate(rate);
    meter_->SetSampleRate(rate);
}

void Mastering::SetBlockSize(int frames)
{
    AudioFilter::SetBlockSize(frames);
    reverb_->SetBlockSize(frames);
    crossover_->SetMaxProcessingBlockSize(frames);
    limiter_->SetMaxProcessingBlockSize(frames);
}

void Mastering::OnNumberOfChannelsChanged(std::size_t count)
{
    // The base runs first, and the count is then taken from GetNumChannels() under the same cap
    // that Process and ProcessChain apply, so the processors are set up for exactly the channels
    // those loops touch.
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    const int channels = static_cast<int>(std::min<std::size_t>(GetNumChannels(), ProcessorPlanes::kMaxChannels));
    eq_->SetChannelCount(channels);
    reverb_->SetChannelCount(channels);
    widener_->SetChannelCount(channels);
    crossover_->SetChannelCount(channels);
    exciter_->SetChannelCount(channels);
    limiter_->SetChannelCount(channels);
    meter_->SetChannelCount(channels);
}

void Mastering::Resume()
{
    AudioFilter::Resume();
    eq_->Reset();
    reverb_->Reset();
    widener_->Reset();
    crossover_->Reset();
    exciter_->Reset();
    limiter_->Reset();
}

int Mastering::GetInitialDelay()
{
    // The stages run in series, so their delays add up. The meter only taps the finished output
    // and is not counted.
    const std::uint32_t sum = eq_->GetSystemDelay() + limiter_->GetSystemDelay() + widener_->GetSystemDelay() +
                              exciter_->GetSystemDelay() + crossover_->GetSystemDelay() + reverb_->GetSystemDelay();
    return static_cast<int>(sum);
}

void Mastering::SetReverbAmount(float amount)
{
    // Relaxed order is enough: the value is read on its own and no other data is published with
    // it.
    reverbAmount_.store(amount, std::memory_order_relaxed);
    // One amount drives five reverb settings. An amount of 40 gives r = 0.4: wet 20 %, dry 94 %,
    // room size 0.38, width 0.68, high-frequency damping 0.76. At 0 the wet level is 0 and the dry
    // level 100 %.
    const float r = (amount - 0.0f) / 100.0f;
    reverb_->SetWetOutPercent(r * 50.0f);
    reverb_->SetDryOutPercent(100.0f - r * 15.0f);
    reverb_->SetRoomSize(r * 0.7f + 0.1f);
    reverb_->SetWidth(r * 1.7f);
    reverb_->SetDampingHF(1.0f - r * 0.6f);
}

void Mastering::SetWidenerWidth(float width)
{
    widenerWidth_.store(width, std::memory_order_relaxed);
    // Maps -100..100 to 0..1 and then to -1..1: a width of 60 gives x = 0.8 and 0.6 for the
    // widener, and 0 gives 0.
    const float x = (width - (-100.0f)) / 200.0f;
    widener_->SetWidth(x + x - 1.0f);
}

void Mastering::SetExciterAmount(float amount)
{
    exciterAmount_.store(amount, std::memory_order_relaxed);
    // Scales 0..100 to 0..15, so 40 becomes 6.
    exciter_->SetAmount((amount - 0.0f) / 100.0f * 15.0f);
}

void Mastering::SetLimiterAmount(float amount)
{
    limiterAmount_.store(amount, std::memory_order_relaxed);
    // GetLimiterAmount() is expected to return the amount stored just above, so the store has to
    // come first. An amount of 30 gives a threshold of -6 and a margin of -0.45; 0 gives 0 for
    // both.
    limiter_->SetThreshold(0.0f - (GetLimiterAmount() - 0.0f) / 100.0f * 20.0f);
    limiter_->SetMargin(0.0f - (GetLimiterAmount() - 0.0f) / 100.0f * 1.5f);
}

void Mastering::SetOutputGain(float dB)
{
    outputGain_.store(dB, std::memory_order_relaxed);
    // Values outside the parameter's range (a NaN or an infinity from the host) are held
    // inside it: NaN as 0 dB.
    const float held = std::isnan(dB) ? 0.0f : std::clamp(dB, -30.0f, 15.0f);
    // The constant is ln(10) / 20, which turns decibels into a linear factor: 6 dB gives about
    // 1.995 and -30 dB about 0.032. Exactly 0 dB gives exactly 1, which lets ProcessChain skip the
    // multiplication. outputGain_ keeps the value as it came in, only the factor is held in range.
    outputGainFactor_.store(std::exp(held * 0.115129255f), std::memory_order_relaxed);
}

void Mastering::SetDSPParameter(int index, float value)
{
    // Each equaliser setting occupies three consecutive indices, one per band, so subtracting the
    // first index of the group gives the band: index 4 is the gain of band 1, shown as "EQ Band
    // 2". Indices outside 0..17 are ignored.
    if (index >= 0 && index <= 2) {
        eq_->SetFrequency(static_cast<unsigned>(index), value);
    } else if (index >= 3 && index <= 5) {
        eq_->SetGain(static_cast<unsigned>(index - 3), value);
    } else if (index >= 6 && index <= 8) {
        eq_->SetQ(static_cast<unsigned>(index - 6), value);
    } else if (index == 9) {
        SetReverbAmount(value);
    } else if (index == 10) {
        SetWidenerWidth(value);
    } else if (index == 11) {
        SetExciterAmount(value);
    } else if (index == 12) {
        SetLimiterAmount(value);
    } else if (index == 13) {
        SetOutputGain(value);
    } else if (index >= 14 && index <= 16) {
        // Enables travel as floats; 0.5 and above means on, and GetDSPParameter reports them as
        // exactly 0 or 1.
        eq_->SetBandEnable(static_cast<unsigned>(index - 14), value >= 0.5f);
    } else if (index == 17) {
        exciter_->SetMode(TruncateToUnsigned(value));
    }
}

float Mastering::GetDSPParameter(int index)
{
    // Equaliser values and the exciter mode are read back from the processors themselves, the five
    // amounts from this class. An unknown index returns 0.
    if (index >= 0 && index <= 2) return eq_->GetFrequency(static_cast<unsigned>(index));
    if (index >= 3 && index <= 5) return eq_->GetGain(static_cast<unsigned>(index - 3));
    if (index >= 6 && index <= 8) return eq_->GetQ(static_cast<unsigned>(index - 6));
    switch (index) {
    case 9: return GetReverbAmount();
    case 10: return GetWidenerWidth();
    case 11: return GetExciterAmount();
    case 12: return GetLimiterAmount();
    case 13: return GetOutputGain();
    case 17: return static_cast<float>(exciter_->GetMode());
    default: break;
    }
    if (index >= 14 && index <= 16) return eq_->GetBandEnable(static_cast<unsigned>(index - 14)) ? 1.0f : 0.0f;
    return 0.0f;
}

void Mastering::SetDSPProgram(const Program& p)
{
    const float frequency[3] = {p.frequency1, p.frequency2, p.frequency3};
    const float gain[3] = {p.gain1, p.gain2, p.gain3};
    const float q[3] = {p.q1, p.q2, p.q3};
    const bool enable[3] = {p.enable1, p.enable2, p.enable3};
    // Goes through the same route as single parameter changes, so the scaling in the setters
    // applies to presets too. For b = 1 the indices are 1, 4, 7 and 15.
    for (int b = 0; b < 3; ++b) {
        SetDSPParameter(b, frequency[b]);
        SetDSPParameter(3 + b, gain[b]);
        SetDSPParameter(6 + b, q[b]);
        SetDSPParameter(14 + b, enable[b] ? 1.0f : 0.0f);
    }
    SetDSPParameter(9, p.reverbAmount);
    SetDSPParameter(10, p.widenerWidth);
    SetDSPParameter(11, p.exciterAmount);
    SetDSPParameter(12, p.maximizerAmount);
    SetDSPParameter(13, p.outputGain);
    SetDSPParameter(17, static_cast<float>(p.exciterMode));
}

bool Mastering::DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset)
{
    try {
        Program program{};
        // A failed read returns before SetProgram, so the current settings stay as they are.
        // Exceptions are turned into false as well and do not reach the caller.
        if (!ReadLegacyProgram<Program>(payload, offset, kProgramFields, program)) return false;
        SetProgram(program);
        return true;
    } catch (...) {
        return false;
    }
}

void Mastering::CalculateIIRCoefficients(int band, double* coefficients) const
{
    // An invalid band or a null pointer leaves the output array untouched.
    if (band < 0 || band > 2 || !coefficients) return;
    // Works from the UI-side parameter values rather than from eq_, with the same shape table the
    // constructor gave the equaliser. The offsets 0, 3 and 6 are the frequency, gain and Q groups
    // of the parameter order.
    dsp::MasteringEQ::MasteringEQ::CalculateIIRCoefficients(coefficients, GetSampleRate(),
                                                           kBandShapes[band], GetUIParameter(band),
                                                           GetUIParameter(band + 3), GetUIParameter(band + 6));
}

void Mastering::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& /*outFlags*/)
{
    const std::size_t channels = std::min<std::size_t>(GetNumChannels(), ProcessorPlanes::kMaxChannels);
    // The callback passes on its own frame count n, not frames, so ProcessChain must rely only on
    // the length it is given.
    planes_.Process(channels, in, out, frames, GetNumberOfInputChannels(), GetNumberOfOutputChannels(),
                    [&](const float* const* i, float* const* o, int n) { ProcessChain(i, o, n, inFlags); });
}

// The split, the band sum, the limiter and the output gain run on every channel whatever
// its silence flag: the crossover and the limiter delay the signal, so a silent input block
// still carries the delayed end of what came before it.
void Mastering::ProcessChain(const float* const* in, float* const* out, int frames, SilenceFlags inFlags)
{
    const std::size_t channels = std::min<std::size_t>(GetNumChannels(), ProcessorPlanes::kMaxChannels);
    if (!channels) return;
    const auto n = static_cast<std::size_t>(frames);
    // Only the equaliser reads in. From here on out is the working buffer, and each later stage
    // builds on what the one before left there.
    eq_->Process(frames, in, out);
    reverb_->ProcessInPlace(frames, out);
    crossover_->Process(static_cast<unsigned>(frames), out, inFlags);
    // These planes belong to the crossover and are modified in place below, before they are
    // summed. The low band goes to neither the exciter nor the widener.
    float* const* low = crossover_->GetCrossOverOutput(0);
    float* const* mid = crossover_->GetCrossOverOutput(1);
    float* const* high = crossover_->GetCrossOverOutput(2);
    // The exciter comes before the widener on the high band, so what it adds is widened too.
    exciter_->ProcessInPlace(frames, high);
    widener_->ProcessInPlace(frames, mid);
    widener_->ProcessInPlace(frames, high);
    for (std::size_t c = 0; c < channels; ++c) {
        // The low band is copied, not added, because out still holds the signal from before the
        // split; adding would mix that in a second time.
        accelerate::Copy(n, low[c], out[c]);
        accelerate::Add_InPlace(n, mid[c], out[c]);
        accelerate::Add_InPlace(n, high[c], out[c]);
    }
    limiter_->Process(frames, out, out, inFlags);
    // Read once per call, so all channels get the same gain even if SetOutputGain stores a new
    // factor meanwhile. The gain follows the limiter, so it shifts the finished level without
    // driving the limiter harder.
    const float factor = GetOutputGainFactor();
    if (factor != 1.0f)
        for (std::size_t c = 0; c < channels; ++c) accelerate::MulConstant_InPlace(n, out[c], factor);
    // Runs last so that it measures the signal after the output gain. It gets default flags
    // instead of inFlags, which describe the input and not the tails that out may carry.
    if (GetMeterActive()) meter_->Process(out, frames, SilenceFlags());
}

namespace {
// Constructing this object during static initialisation hands over the two factory functions.
// kMasteringGuid, which CreateDescriptor uses, is defined earlier in the same file and is
// therefore initialised before it.
const AudioFilterRegistrar sMasteringRegistrar(CreateDescriptor, CreateEffect<Mastering>);
}  // namespace

}  // namespace zelaudiofilters::mastering
