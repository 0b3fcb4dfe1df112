/*
 * Treats a voice or music signal with a fixed chain whose settings all come from one mode number.
 * The input is copied to the output and then processed there: click reduction or a delay of equal
 * length, a four-band equaliser, then dynamics. Low Tone mode splits the signal in two, compresses
 * each band separately and adds them up again, while the other modes compress the full band once.
 * UpdateDSP loads a mode's table row into the processors, and it runs again after a mode, rate or
 * channel change. The delay lines follow the click reduction's latency, so they are rebuilt after
 * its rate or layout is set.
 */
#include "zelaudiofilters/creative/VocalEnhancer.h"

#include <algorithm>

#include "zelaccelerate/denormal.h"
#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters::vocalenhancer {

const zel::utility::Guid kVocalEnhancerGuid(0x35FD8A83, 0x6FD7, 0x4AFF, 0xB6, 0xE3, 0x40, 0xE6, 0x97, 0x4D, 0x2B, 0x5D);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/VocalEnhancerTitle=Vocal Enhancer";
constexpr float kInitialRate = 44100.0f;
constexpr unsigned kInitialBlock = 8192;
// Three cutoffs for the four bands the crossover is created with. The constructor replaces them
// with a single cutoff before any audio runs.
constexpr float kCutoffs[3] = {120.0f, 2000.0f, 10000.0f};

// One row per mode, with the four-element arrays indexed by equaliser band. In row 0, band 2 is a
// peak at 2772 Hz with a gain of 2.1 and a Q of 0.91. Rows 1 and 2 leave dynamicsB empty, which
// makes it all zeros, so it must not be applied in those modes.
struct ModeSettings {
    unsigned shape[4];
    float frequency[4], gain[4], q[4];
    float dynamicsA[5];  // threshold, ratio, attack, release, output gain
    float dynamicsB[5];
};

// Equaliser shapes of the library: 0 peak, 1 low pass, 2 high pass.
constexpr ModeSettings kModes[3] = {
    {{2, 2, 0, 1}, {105, 120, 2772, 16117}, {0, 0, 2.1f, 0}, {1.35f, 0.84f, 0.91f, 0.56f},
     {-27.2f, 30, 0, 100, 4}, {-14.5f, 5.21f, 4, 100, 4}},
    {{2, 2, 0, 1}, {219, 157, 4717, 15334}, {0, 0, 3, 0}, {0.78f, 0.91f, 0.91f, 0.56f},
     {-14.5f, 5.21f, 4, 100, 4}, {}},
    {{2, 2, 0, 0}, {20, 37, 326, 2552}, {0, 0, 2.1f, -4.2f}, {0.29f, 1.21f, 1.09f, 0.4f},
     {-9.5f, 3.8f, 10, 100, -1.3f}, {}},
};

// Each pair leads from the name key of an older preset to the key used now, so Male becomes Low
// Tone and Female becomes High Tone.
constexpr PresetNameMigration kMigrations[] = {
    {"$$$/zelaudiofilters/VocalEnhancerPresets/Preset1Name_Legacy=Male#{comment}Not visible on the user interface.",
     "$$$/zelaudiofilters/VocalEnhancerPresets/Preset1Name=Low Tone"},
    {"$$$/zelaudiofilters/VocalEnhancerPresets/Preset2Name_Legacy=Female#{comment}Not visible on the user interface.",
     "$$$/zelaudiofilters/VocalEnhancerPresets/Preset2Name=High Tone"},
};

// Taking the array by reference with its size makes the compiler reject any list that is not
// exactly five values. The order is the one given in ModeSettings.
void ApplyDynamics(dsp::dynamics::DynamicsBand& band, const float (&v)[5])
{
    band.SetCompThreshold(v[0]);
    band.SetCompRatio(v[1]);
    band.SetCompAttack(v[2]);
    band.SetCompRelease(v[3]);
    band.SetOutputGain(v[4]);
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 45, .mono = true, .stereo = true}, kHalvexVocalEnhancerID,
                          kVocalEnhancerGuid);
}

}  // namespace

// A program is just a mode number; the sound behind it sits in kModes.
const VocalEnhancer::Program VocalEnhancer::kFactoryPresets[3] = {
    {"$$$/zelaudiofilters/VocalEnhancerPresets/Preset1Name=Low Tone", kLowTone},
    {"$$$/zelaudiofilters/VocalEnhancerPresets/Preset2Name=High Tone", kHighTone},
    {"$$$/zelaudiofilters/VocalEnhancerPresets/Preset3Name=Music", kMusic},
};

VocalEnhancer::VocalEnhancer() : HXEffect(kHalvexVocalEnhancerID, Localize(kTitleKey), 2, 1, false)
{
    // Set before SetSampleRate below, which reaches UpdateDSP and reads the mode to pick a table
    // row.
    mode_.store(kLowTone);
    clickBypass_ = false;
    clickDelayLines_.resize(2);
    const ChannelLayout stereo = zelmediatypes::CreateStereoChannelLayout();
    // All five processors have to exist before SetSampleRate, which calls each of them without a
    // null check.
    eq_.reset(new dsp::eq::ParametricEQ(kInitialBlock, kInitialRate, stereo));
    dynamicsA_.reset(new dsp::dynamics::DynamicsBand(kInitialRate, stereo, kInitialBlock));
    dynamicsB_.reset(new dsp::dynamics::DynamicsBand(kInitialRate, stereo, kInitialBlock));
    clickReduction_.reset(new dsp::clickreduction::ClickReduction(kInitialBlock, kInitialRate, stereo));
    crossover_.reset(new dsp::crossover::CrossOver(static_cast<int>(kInitialBlock), kInitialRate,
                                                   static_cast<int>(stereo.size()), nullptr, 4,
                                                   dsp::crossover::kCrossOverTypeLinearPhase, kCutoffs));
    SetSampleRate(kInitialRate);
    SetupParameterInfos();
    AudioFilter::SetBlockSize(static_cast<int>(kInitialBlock));
    eq_->SetMaxProcessingBlockSize(kInitialBlock);
    // One cutoff at 162 Hz leaves two bands, the outputs 0 and 1 that ProcessChain reads.
    crossover_->SetCutoffs({162.0f}, 1);
    dynamicsA_->SetRMSDetection(false);
    dynamicsA_->SetAutoSmoothing(false);
    dynamicsB_->SetRMSDetection(false);
    dynamicsB_->SetAutoSmoothing(false);
    UpdateDelayLines();
    UpdateDSP();
    mode_.store(kLowTone);
    UpdateDSP();
    // Needs the parameter list and the mode settings in place, so it follows both.
    SynchronizeUIParameters();
    RegisterPresetNameMigrations(kMigrations);
}

VocalEnhancer::~VocalEnhancer()
{
    // Releases the processors in the reverse of the order in which the constructor made them.
    clickDelayLines_.clear();
    crossover_.reset();
    clickReduction_.reset();
    dynamicsB_.reset();
    dynamicsA_.reset();
    eq_.reset();
}

void VocalEnhancer::SetupParameterInfos()
{
    // The position of an entry is the mode number it selects, so this order has to match the rows
    // of kModes.
    EnumParameterInfo::Entries modes;
    modes[0] = Localize("$$$/zelaudiofilters/VocalEnhancer/Mode/LowTone=Low Tone");
    modes[1] = Localize("$$$/zelaudiofilters/VocalEnhancer/Mode/HighTone=High Tone");
    modes[2] = Localize("$$$/zelaudiofilters/VocalEnhancer/Mode/Music=Music");
    zel::Vector<ParameterInfoPtr> infos;
    infos.push_back(
        std::make_shared<EnumParameterInfo>(Localize("$$$/zelaudiofilters/VocalEnhancer/Mode=Mode"), WString(), modes, true));
    SwapParameterInfos(infos);
}

void VocalEnhancer::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    eq_->SetSampleRate(rate);
    dynamicsA_->SetSampleRate(rate);
    dynamicsB_->SetSampleRate(rate);
    clickReduction_->SetSampleRate(rate);
    crossover_->SetSampleRate(rate);
    // Has to follow the click reduction's rate change, because the line length is read from its
    // latency.
    UpdateDelayLines();
    UpdateDSP();
}

void VocalEnhancer::SetBlockSize(int frames)
{
    AudioFilter::SetBlockSize(frames);
    // A negative size counts as 0 here, since casting it directly would give a huge unsigned
    // limit.
    eq_->SetMaxProcessingBlockSize(static_cast<unsigned>(std::max(frames, 0)));
}

void VocalEnhancer::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    const ChannelLayout layout = MonoOrStereoLayout(GetNumChannels());
    eq_->SetAudioChannelLayout(layout);
    dynamicsA_->SetAudioChannelLayout(layout);
    dynamicsB_->SetAudioChannelLayout(layout);
    clickReduction_->SetAudioChannelLayout(layout);
    // The chain handles at most two channels, and the crossover and the delay lines are held to
    // the same number.
    crossover_->SetChannelCount(static_cast<int>(std::min<std::size_t>(GetNumChannels(), 2)));
    // Growing the list adds null pointers, which UpdateDelayLines replaces with real lines just
    // below.
    clickDelayLines_.resize(std::min<std::size_t>(GetNumChannels(), 2));
    UpdateDelayLines();
    UpdateDSP();
}

void VocalEnhancer::Resume()
{
    AudioFilter::Resume();
    eq_->Reset();
    dynamicsA_->Reset();
    dynamicsB_->Reset();
    clickReduction_->Reset();
    crossover_->Reset();
    for (auto& line : clickDelayLines_)
        if (line) line->Reset();
}

int VocalEnhancer::GetInitialDelay()
{
    // The mode comes from the parameter value, not from mode_, and is truncated and capped in the
    // same way as in SetDSPParameter.
    const unsigned mode = std::min(TruncateToUnsigned(DoGetParameter(0)), kLastMode);
    // The click reduction's delay counts in every mode, because Music replaces it with a delay
    // line of the same length. One dynamics delay is enough: in Low Tone the two bands run side by
    // side, not one after the other.
    std::uint32_t delay = clickReduction_->GetSystemDelay() + dynamicsA_->GetSystemDelay();
    // The split is used in this mode alone, so its delay is added here and nowhere else.
    if (mode == kLowTone) delay += crossover_->GetSystemDelay();
    return static_cast<int>(delay);
}

void VocalEnhancer::SetDSPParameter(int index, float value)
{
    // Truncates and then caps: 1.9 selects mode 1, and anything above kLastMode becomes kLastMode.
    if (index == 0) SetDSPVocalMode(std::min(TruncateToUnsigned(value), kLastMode));
}

float VocalEnhancer::GetDSPParameter(int index)
{
    return index == 0 ? static_cast<float>(GetMode()) : 0.0f;
}

void VocalEnhancer::SetProgram(const Program& program)
{
    Program held = program;
    // Caps a copy, so a preset with a mode that is too high still leads to a valid table row and
    // the caller's program stays unchanged.
    held.mode = std::min(held.mode, kLastMode);
    HXEffect::SetProgram(held);
}

bool VocalEnhancer::DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset)
{
    if (!LegacyPayloadHolds(payload, offset, 4)) return false;
    Program program;
    // The mode is stored lowest byte first and put together by shifts, which gives the same result
    // on any processor: bytes 2, 0, 0, 0 read as 2. A value out of range is capped by SetProgram.
    program.mode = std::uint32_t(payload[offset]) | std::uint32_t(payload[offset + 1]) << 8 |
                   std::uint32_t(payload[offset + 2]) << 16 | std::uint32_t(payload[offset + 3]) << 24;
    SetProgram(program);
    return true;
}

void VocalEnhancer::SetDSPVocalMode(unsigned mode)
{
    mode_.store(mode, std::memory_order_relaxed);
    UpdateDSP();
}

void VocalEnhancer::UpdateDSP()
{
    const unsigned mode = GetMode();
    // Guards the table lookup below, since a larger number would read past kModes.
    if (mode > kLastMode) return;
    if (mode == kMusic) {
        clickBypass_ = true;
        // Clears the stage as it goes out of use, so old audio does not come back when a later
        // mode switches it on again.
        clickReduction_->Reset();
    } else {
        clickBypass_ = false;
    }
    const ModeSettings& m = kModes[mode];
    for (unsigned b = 0; b < 4; ++b) {
        eq_->SetBandShape(b, m.shape[b]);
        eq_->SetBandEnable(b, true);
        eq_->SetFrequency(b, m.frequency[b]);
        eq_->SetGain(b, m.gain[b]);
        eq_->SetQ(b, m.q[b]);
    }
    // The table describes bands 0 to 3, so these two are switched off explicitly.
    eq_->SetBandEnable(4, false);
    eq_->SetBandEnable(5, false);
    ApplyDynamics(*dynamicsA_, m.dynamicsA);
    // Applied for Low Tone alone. In the other modes this processor keeps its last settings and
    // ProcessChain does not run it.
    if (mode == kLowTone) ApplyDynamics(*dynamicsB_, m.dynamicsB);
}

void VocalEnhancer::UpdateDelayLines()
{
    if (clickDelayLines_.empty()) return;
    const float rate = GetSampleRate();
    const std::uint32_t latency = clickReduction_->GetSystemDelay();
    for (auto& line : clickDelayLines_) {
        // The constructor takes milliseconds, so the latency is converted: 441 samples at 44100 Hz
        // are 10 ms. Each call makes new lines, and whatever the old ones held is dropped.
        line = std::make_shared<dsp::utility::DelayLine>(rate, static_cast<float>(latency) * 1000.0f / rate);
        // Sets the delay again in whole samples, so rounding in the millisecond value cannot shift
        // it away from the click reduction's latency.
        line->SetDelaySamples(latency);
    }
}

void VocalEnhancer::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    // These modes belong to the calling thread, not to the effect, so they are saved here and put
    // back at the end. While they are on, tiny decaying values count as zero and do not slow the
    // filters down.
    const bool daz = accelerate::GetDenormalsAreZero(), ftz = accelerate::GetFlushDenormalsToZero();
    accelerate::SetDenormalsAreZero(true);
    accelerate::SetFlushDenormalsToZero(true);
    const std::size_t channels = std::min<std::size_t>(GetNumChannels(), 2);
    planes_.Process(channels, in, out, frames, GetNumberOfInputChannels(), GetNumberOfOutputChannels(),
                    [&](const float* const* i, float* const* o, int n) { ProcessChain(i, o, n, inFlags); });
    // Every stage delays: an input block of silence still carries the delayed end of what
    // came before, so no output channel is reported silent.
    outFlags = SilenceFlags();
    accelerate::SetFlushDenormalsToZero(ftz);
    accelerate::SetDenormalsAreZero(daz);
}

// The delay lines, the dynamics and the band sum run on every channel whatever its silence
// flag: they carry the delayed signal of earlier blocks.
void VocalEnhancer::ProcessChain(const float* const* in, float* const* out, int frames, SilenceFlags inFlags)
{
    const std::size_t channels = std::min<std::size_t>(GetNumChannels(), 2);
    const auto n = static_cast<std::size_t>(frames);
    const auto un = static_cast<unsigned>(frames);
    // Fills the output first, since the stages after it work in place. A channel flagged silent is
    // written as zeros without reading its input.
    for (std::size_t c = 0; c < channels; ++c) {
        if (inFlags.IsSet(c))
            accelerate::Zero(n, out[c]);
        else
            accelerate::Copy(n, in[c], out[c]);
    }
    if (!clickBypass_) {
        clickReduction_->ProcessInPlace(un, out);
    } else {
        // Music skips click reduction but keeps its delay, so the signal has the same timing at
        // this point in every mode.
        for (std::size_t c = 0; c < channels && c < clickDelayLines_.size(); ++c)
            if (clickDelayLines_[c]) clickDelayLines_[c]->ProcessInPlace(static_cast<std::uint32_t>(n), out[c]);
    }
    eq_->ProcessInPlace(un, out);
    // An empty set of flags, so that the stages below do not take any channel as silent while
    // delayed sound is still passing through.
    const SilenceFlags none;
    if (GetMode() != kLowTone) {
        dynamicsA_->ProcessInPlace(un, out, none);
        return;
    }
    // Reads the equalised signal from out and leaves the two bands in the crossover's own buffers,
    // where they are compressed in place.
    crossover_->Process(un, out, none);
    float* const* low = crossover_->GetCrossOverOutput(0);
    float* const* high = crossover_->GetCrossOverOutput(1);
    dynamicsA_->ProcessInPlace(un, low, none);
    dynamicsB_->ProcessInPlace(un, high, none);
    for (std::size_t c = 0; c < channels; ++c) {
        // The low band overwrites the unsplit signal and the high band is then added. Adding both
        // to out would leave the uncompressed signal in the mix.
        accelerate::Copy(n, low[c], out[c]);
        accelerate::Add_InPlace(n, high[c], out[c]);
    }
}

namespace {
// Placed last so that the GUID and the functions it depends on are defined above it.
const AudioFilterRegistrar sVocalEnhancerRegistrar(CreateDescriptor, CreateEffect<VocalEnhancer>);
}  // namespace

}  // namespace zelaudiofilters::vocalenhancer
