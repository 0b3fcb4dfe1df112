/*
 * Runs a limiter, compressor and gate through one DynamicsBand and exposes its settings as twenty
 * indexed parameters. The row order of kParameters is the shared contract: Values,
 * SetDSPParameter, GetDSPParameter and the preset chunk all follow it, so a change to one has to
 * be made in the others. Programs go through SetProgram, which updates the interface values and
 * then reaches the band by a posted message or directly. Process feeds the band and then the
 * output meter; a MeterMessage collects the readings on the processing thread and hands them to
 * its slots on the main thread.
 */
#include "zelaudiofilters/dynamics/SingleBandDynamics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "zelaccelerate/denormal.h"
#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelaudiofilters::singlebanddynamics {

// Built at run time, so definition order matters: within one source file, objects are initialised
// from top to bottom. The ID must stay above the registrar at the end, whose descriptor function
// uses it.
const WString kSingleBandDynamicsID =
    zel::utility::Guid(0x114CB079, 0xF1B9, 0x44E5, 0xA8, 0xBF, 0xC3, 0x8A, 0xCB, 0x04, 0x95, 0x8F).AsString();
const zel::utility::Guid kSingleBandDynamicsGuid(0x847218C5, 0xDBAE, 0x44A8, 0xB1, 0x42, 0x71, 0x7F, 0xC9, 0x93, 0x33,
                                                 0x5B);

namespace {

using Program = SingleBandDynamics::Program;

constexpr const char* kTitleKey = "$$$/zelaudiofilters/SingleBandDynamicsTitle=Single-band Dynamics";
constexpr float kInitialRate = 44100.0f;
// Equal to kMaxProcessingBlockSize in the header. The band receives this size once, at
// construction, and SetBlockSize does not pass it a new one, so the two constants have to change
// together.
constexpr int kInitialBlock = 8192;

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 43, .mono = true, .stereo = true}, kSingleBandDynamicsID,
                          kSingleBandDynamicsGuid);
}

// A layout of n channels: mono, stereo, or an n-channel layout, so that every channel is
// processed.
ChannelLayout LayoutFor(std::size_t channels)
{
    return channels <= 2 ? MonoOrStereoLayout(channels) : zelmediatypes::CreateMultichannelLayout(channels);
}

// Levels: limiter, compressor and gate as threshold, ratio, attack, release; then the gain.
Program Row(const char* key, std::array<float, 13> v)
{
    // The thirteen values have an order of their own: the gain comes last here but is parameter 0.
    // Fields not set here keep the defaults of Program, so a factory preset has auto make-up gain
    // off, RMS detection and auto smoothing on, and display ranges of -120 to 0. A list with fewer
    // than thirteen values still compiles and leaves zeros at the end, so count them when adding a
    // row.
    Program p;
    p.nameKey = key;
    p.limThreshold = v[0];
    p.limRatio = v[1];
    p.limAttack = v[2];
    p.limRelease = v[3];
    p.compThreshold = v[4];
    p.compRatio = v[5];
    p.compAttack = v[6];
    p.compRelease = v[7];
    p.gateThreshold = v[8];
    p.gateRatio = v[9];
    p.gateAttack = v[10];
    p.gateRelease = v[11];
    p.outputGain = v[12];
    return p;
}

// The position of a row in the table is its parameter index; no index is stored in the row itself.
struct ParameterRow {
    const char* key;
    const wchar_t* unit;
    int unitCode;
    float lo, hi;
    bool automatable;
};
// The gate ratio is the one ratio whose range goes below 1, down to 1/30, and several factory
// presets use that part of it with 0.1 or 0.6. The three switches are 0 to 1 rows, and the last
// four rows hold view ranges that never reach the band. Too many rows fail to compile, but a
// missing one would leave a row with null strings at the end.
constexpr ParameterRow kParameters[SingleBandDynamics::kParameterCount] = {
    {"$$$/zelaudiofilters/SingleBandDynamics/Gain=Gain", L"dB", 2, -30, 30, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/LimThreshold=Limiter Threshold", L"dB", 2, -120, 0, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/LimRatio=Limiter Ratio", L":1", 0, 1, 30, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/LimAttack=Limiter Attack", L"ms", 5, 0, 500, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/LimRelease=Limiter Release", L"ms", 5, 0, 5000, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/CompThreshold=Compressor Threshold", L"dB", 2, -120, 0, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/CompRatio=Compressor Ratio", L":1", 0, 1, 30, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/CompAttack=Compressor Attack", L"ms", 5, 0, 500, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/CompRelease=Compressor Release", L"ms", 5, 0, 5000, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/GateThreshold=Gate Threshold", L"dB", 2, -120, 0, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/GateRatio=Gate Ratio", L":1", 0, 1.0f / 30.0f, 30, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/GateAttack=Gate Attack", L"ms", 5, 0, 500, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/GateRelease=Gate Release", L"ms", 5, 0, 5000, true},
    {"$$$/zelaudiofilters/SingleBandDynamics/AutoMakeupGain=Auto Makeup Gain", L"", 3, 0, 1, false},
    {"$$$/zelaudiofilters/SingleBandDynamics/RMSDetection=RMS Detection", L"", 3, 0, 1, false},
    {"$$$/zelaudiofilters/SingleBandDynamics/AutoSmoothing=Auto Smoothing", L"", 3, 0, 1, false},
    {"$$$/zelaudiofilters/SingleBandDynamics/HMin=HMinDisplay", L"dB", 2, -120, 0, false},
    {"$$$/zelaudiofilters/SingleBandDynamics/HMax=HMaxDisplay", L"dB", 2, -120, 0, false},
    {"$$$/zelaudiofilters/SingleBandDynamics/VMin=VMinDisplay", L"dB", 2, -120, 0, false},
    {"$$$/zelaudiofilters/SingleBandDynamics/VMax=VMaxDisplay", L"dB", 2, -120, 0, false},
};

// The program's values in parameter order.
std::array<float, SingleBandDynamics::kParameterCount> Values(const Program& p)
{
    // Turns the named fields into indexes, so both halves of a program change can loop over plain
    // numbers. For "Bigger Drums" the gain of 2.3 is element 0, the compressor threshold of -10.1
    // is element 5, and RMS detection, left at its default, becomes 1.0 at element 14.
    return {p.outputGain,    p.limThreshold, p.limRatio,        p.limAttack,     p.limRelease,
            p.compThreshold, p.compRatio,    p.compAttack,      p.compRelease,   p.gateThreshold,
            p.gateRatio,     p.gateAttack,   p.gateRelease,     p.autoMakeupGain ? 1.0f : 0.0f,
            p.rmsDetection ? 1.0f : 0.0f,    p.autoSmoothing ? 1.0f : 0.0f, p.hMin, p.hMax, p.vMin, p.vMax};
}

}  // namespace

// Adjacent string literals join, so ZEL_SBD_PRESET(2) "Bigger Drums" becomes a key ending in
// "Preset2Name=Bigger Drums". The number has to be a literal, because # turns the argument into
// text as written.
#define ZEL_SBD_PRESET(n) "$$$/zelaudiofilters/SingleBandDynamicsPresets/Preset" #n "Name="
// From entry 1 on, the number in the key equals the array index. The length 27 is repeated in the
// header, in the declaration and in GetNumFactoryPresets, which bounds the index in the two preset
// methods.
const Program SingleBandDynamics::kFactoryPresets[27] = {
    Row("$$$/zelaudiofilters/DefaultPresetName=(Default)", {0, 1, 0, 0, 0, 1, 0, 0, -120, 1, 0, 0, 0}),
    Row(ZEL_SBD_PRESET(1) "Better Presence", {-17.3f, 3.4f, 174.7f, 1476, -18.1f, 22.8f, 313.3f, 1566, -120, 1, 10, 100, 5}),
    Row(ZEL_SBD_PRESET(2) "Bigger Drums", {0, 1, 5, 100, -10.1f, 12.5f, 33.1f, 1988, -120, 1, 10, 100, 2.3f}),
    Row(ZEL_SBD_PRESET(3) "Hard-Smasher", {-13, 3.3f, 5, 602, -34, 10.6f, 10, 1054, -73, 1, 10, 100, 19.6f}),
    Row(ZEL_SBD_PRESET(4) "Kinder Gentler Vocal",
        {-25.3f, 4.1f, 189.8f, 1175, -25.3f, 6.2f, 210.8f, 3223, -120, 0.1f, 0, 60, 7.7f}),
    Row(ZEL_SBD_PRESET(5) "Multi Expansion", {-19.5f, 5.2f, 5, 100, -19.5f, 4.5f, 10, 100, -29.6f, 5.7f, 198.8f, 3072, 6.2f}),
    Row(ZEL_SBD_PRESET(6) "Amen Gate", {-6, 30, 5, 201, -11, 4, 5, 208, -11, 10, 5, 80, 6}),
    Row(ZEL_SBD_PRESET(7) "Dynamic Restoration", {0, 1, 5, 100, 0, 1, 10, 100, -20, 0.6f, 7.1f, 302, 0}),
    Row(ZEL_SBD_PRESET(8) "Glitch Gate", {0, 1, 5, 100, -11.9f, 4.4f, 8, 205, -14.9f, 22.2f, 0, 91, 0}),
    Row(ZEL_SBD_PRESET(9) "Peak Suppression", {-5.6f, 30, 5, 201, -15.7f, 5, 5, 200, -120, 1, 10, 100, 0}),
    Row(ZEL_SBD_PRESET(10) "Smooth Suppression", {-21.5f, 12.5f, 5, 340, -26, 3, 20, 450, -120, 1, 10, 100, 7}),
    Row(ZEL_SBD_PRESET(11) "Snare Separator", {0, 1, 5, 100, 0, 1, 10, 100, -15, 30, 1.5f, 107, 0}),
    Row(ZEL_SBD_PRESET(12) "Dance Midrange Boost",
        {-20.1f, 9, 63.8f, 2450, -58, 27.9f, 50.3f, 0, -120, 0.1f, 10, 100, 5.8f}),
    Row(ZEL_SBD_PRESET(13) "Dance Pressure", {-22.6f, 16.6f, 47, 1980, -31.4f, 4.7f, 90.6f, 3926, -120, 0.1f, 10, 100, 14.5f}),
    Row(ZEL_SBD_PRESET(14) "Dance Pincher",
        {-25.8f, 17.7f, 53.7f, 1577, -35.4f, 7.8f, 67.1f, 2852, -120, 0.1f, 10, 100, 16.6f}),
    Row(ZEL_SBD_PRESET(15) "Hard Limiter", {-13.7f, 9, 30.2f, 436, -29, 13.3f, 47, 1208, -120, 0.1f, 10, 100, 14.5f}),
    Row(ZEL_SBD_PRESET(16) "Stern Limiter", {-20.1f, 9, 63.8f, 369, -29, 13.3f, 33.6f, 1376, -120, 0.1f, 10, 100, 12.3f}),
    Row(ZEL_SBD_PRESET(17) "Pop Vocal Booster", {-15.3f, 4.5f, 3.4f, 336, -29.8f, 6.1f, 258.4f, 1, -120, 0.1f, 10, 100, 4.5f}),
    Row(ZEL_SBD_PRESET(18) "Pop Rock Radio Smoother",
        {-2.4f, 1, 0, 100, -14.5f, 4.1f, 33.6f, 168, -120, 0.1f, 10, 100, 4.5f}),
    Row(ZEL_SBD_PRESET(19) "Radio Rock Smasher", {-13.7f, 3.7f, 0, 302, -18.5f, 6.8f, 20.1f, 436, -120, 0.1f, 10, 100, 6.7f}),
    Row(ZEL_SBD_PRESET(20) "Punk Smasher", {-16.9f, 3.7f, 3.4f, 336, -20.1f, 6.1f, 33.6f, 705, -120, 0.1f, 10, 100, 7.6f}),
    Row(ZEL_SBD_PRESET(21) "Rock Full Booster", {-8.1f, 16.2f, 53.7f, 1846, -29, 10.9f, 70.5f, 0, -120, 0.1f, 10, 100, 4.1f}),
    Row(ZEL_SBD_PRESET(22) "Modest Master", {-7.7f, 30, 30.2f, 436, -30, 1.9f, 25, 536, -120, 1, 10, 100, 1.9f}),
    Row(ZEL_SBD_PRESET(23) "Overcooked Squash", {0, 1, 5, 100, -37.7f, 30, 17.9f, 286, -120, 1, 10, 100, 22.6f}),
    Row(ZEL_SBD_PRESET(24) "Under the Rug", {-13.7f, 1, 3.4f, 143, -32.6f, 5, 258.4f, 1, -48, 30, 10, 100, 9.3f}),
    Row(ZEL_SBD_PRESET(25) "Broken Drum Gate", {0, 1, 10, 100, 0, 1, 10, 100, -16.3f, 30, 0, 2, 4.5f}),
    Row(ZEL_SBD_PRESET(26) "Stuttering Dynamics", {0, 1, 10, 100, -78, 30, 85.7f, 1, -120, 1, 10, 100, 24.7f}),
};
#undef ZEL_SBD_PRESET

// The band, the meter and the readings all start out stereo at 44100 Hz, so they agree with each
// other before the first channel or rate change arrives.
SingleBandDynamics::SingleBandDynamics()
    : HXAudioFilterBase(kSingleBandDynamicsID, Localize(kTitleKey), kMaxChannels, kParameterCount, true)
{
    band_.reset(new dsp::dynamics::DynamicsBand(kInitialRate, zelmediatypes::CreateStereoChannelLayout(),
                                                static_cast<unsigned>(kInitialBlock)));
    // One gain for all channels, from the loudest.
    band_->SetLinkChannels(true);
    // The two channels here must match the two readings assigned next, since GetOutputLevels
    // passes those readings to the meter.
    outputMeter_ = std::make_shared<LevelMeterDSP>(kInitialBlock, kInitialRate, 2, 1u);
    outputReadings_.assign(2, LevelMeterData{});
    const float display[4] = {-300.0f, 15.0f, -300.0f, 15.0f};
    for (std::size_t k = 0; k < 4; ++k) display_[k].store(display[k], std::memory_order_relaxed);
    SetupParameterInfos();
    // The qualified call sets the base class alone. The meter is sized by the next statement, the
    // same pair of steps that SetBlockSize performs.
    AudioFilter::SetBlockSize(kInitialBlock);
    outputMeter_->SetMaxProcessingBlockSize(kInitialBlock);
    // Comes last, when the band, the display values and the parameter infos are all in place to be
    // read.
    SynchronizeUIParameters();
}

SingleBandDynamics::~SingleBandDynamics()
{
    // Drops this object's reference only: a caller that got the meter from GetOutputLevelMeter can
    // keep it alive longer than the filter.
    outputMeter_.reset();
    band_.reset();
}

void SingleBandDynamics::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    // The size of the list before each push is the index given to the new info, so the first row
    // gets 0 and the last gets 19.
    for (const auto& row : kParameters)
        infos.push_back(std::make_shared<GenericParameterInfo>(Localize(row.key), WString(row.unit), row.unitCode,
                                                               static_cast<int>(infos.size()), row.lo, row.hi,
                                                               row.automatable, false, 1, 6));
    SwapParameterInfos(infos);
}

WString SingleBandDynamics::GetFactoryPresetName(int index)
{
    // An index outside 0 to 26 gives an empty name here and is ignored by SetFactoryPreset, so
    // neither reads past the table.
    if (index < 0 || index >= GetNumFactoryPresets()) return {};
    return Localize(kFactoryPresets[index].nameKey.c_str());
}

void SingleBandDynamics::SetFactoryPreset(int index)
{
    if (index >= 0 && index < GetNumFactoryPresets()) SetProgram(kFactoryPresets[index]);
}

void SingleBandDynamics::SetSampleRate(float rate)
{
    // The base class, the band and the meter each keep a rate of their own, so all three need the
    // new one.
    AudioFilter::SetSampleRate(rate);
    band_->SetSampleRate(rate);
    outputMeter_->SetSampleRate(rate);
}

void SingleBandDynamics::SetBlockSize(int frames)
{
    AudioFilter::SetBlockSize(frames);
    outputMeter_->SetMaxProcessingBlockSize(frames);
}

void SingleBandDynamics::Resume()
{
    AudioFilter::Resume();
    // Band and meter are reset together, so neither the gain control nor the displayed levels
    // start from what earlier audio left behind.
    band_->Reset();
    outputMeter_->ResetState();
}

void SingleBandDynamics::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    // One capped count goes to the band layout, the meter and the readings. The three have to stay
    // equal: the meter writes into the readings, and GetOutputLevels compares the caller's vector
    // with their length.
    const std::size_t n = std::min<std::size_t>(GetNumChannels(), ProcessorPlanes::kMaxChannels);
    band_->SetAudioChannelLayout(LayoutFor(n));
    outputMeter_->SetChannelCount(static_cast<int>(n));
    outputReadings_.resize(n, LevelMeterData{});
}

void SingleBandDynamics::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    const accelerate::ScopedNoDenormals noDenormals;
    // Read once, so that a switch from another thread cannot turn the meter on or off halfway
    // through this call.
    const bool metering = GetMeterActive();
    planes_.Process(band_->GetChannelCount(), in, out, frames, GetNumberOfInputChannels(), GetNumberOfOutputChannels(),
                    [&](const float* const* i, float* const* o, int n) {
                        band_->Process(static_cast<unsigned>(n), i, o, inFlags);
                        // The meter runs on the output planes after the band has filled them, so
                        // it shows the level after the dynamics and the output gain.
                        if (metering) outputMeter_->Process(static_cast<unsigned>(n), o);
                    });
    outFlags = inFlags;
}

void SingleBandDynamics::SetMeterActive(bool on)
{
    // The flag decides whether Process feeds the meter, and SetEnable switches the meter itself;
    // both have to change for readings to start or stop.
    meterActive_.store(on, std::memory_order_relaxed);
    outputMeter_->SetEnable(on);
}

void SingleBandDynamics::GetOutputLevels(std::vector<float>& levels)
{
    // The length can differ when the channel count changed after the caller sized its vector. A
    // MeterMessage sizes its vector once, so from then on it keeps its last output levels.
    if (levels.size() != outputReadings_.size()) return;
    outputMeter_->GetLevels(0, outputReadings_);
    for (std::size_t c = 0; c < levels.size(); ++c) levels[c] = outputReadings_[c].peak;
}

void SingleBandDynamics::SetDSPParameter(int index, float v)
{
    // Takes plain values such as dB or ms, not normalised ones. A switch turns on above 0.5, so
    // exactly 0.5 means off. The last four indexes only store a view limit, for example index 18
    // in display_[2], and an unknown index is ignored.
    auto& b = *band_;
    switch (index) {
    case 0: b.SetOutputGain(v); break;
    case 1: b.SetLimThreshold(v); break;
    case 2: b.SetLimRatio(v); break;
    case 3: b.SetLimAttack(v); break;
    case 4: b.SetLimRelease(v); break;
    case 5: b.SetCompThreshold(v); break;
    case 6: b.SetCompRatio(v); break;
    case 7: b.SetCompAttack(v); break;
    case 8: b.SetCompRelease(v); break;
    case 9: b.SetGateThreshold(v); break;
    case 10: b.SetGateRatio(v); break;
    case 11: b.SetGateAttack(v); break;
    case 12: b.SetGateRelease(v); break;
    case 13: b.SetAutoMakeupGain(v > 0.5f); break;
    case 14: b.SetRMSDetection(v > 0.5f); break;
    case 15: b.SetAutoSmoothing(v > 0.5f); break;
    case 16:
    case 17:
    case 18:
    case 19: display_[static_cast<std::size_t>(index - 16)].store(v, std::memory_order_relaxed); break;
    default: break;
    }
}

float SingleBandDynamics::GetDSPParameter(int index)
{
    // The mirror of SetDSPParameter, case by case. Switches come back as exactly 0 or 1, and an
    // unknown index reads as 0.
    const auto& b = *band_;
    switch (index) {
    case 0: return b.GetOutputGain();
    case 1: return b.GetLimThreshold();
    case 2: return b.GetLimRatio();
    case 3: return b.GetLimAttack();
    case 4: return b.GetLimRelease();
    case 5: return b.GetCompThreshold();
    case 6: return b.GetCompRatio();
    case 7: return b.GetCompAttack();
    case 8: return b.GetCompRelease();
    case 9: return b.GetGateThreshold();
    case 10: return b.GetGateRatio();
    case 11: return b.GetGateAttack();
    case 12: return b.GetGateRelease();
    case 13: return b.GetAutoMakeupGain() ? 1.0f : 0.0f;
    case 14: return b.GetRMSDetection() ? 1.0f : 0.0f;
    case 15: return b.GetAutoSmoothing() ? 1.0f : 0.0f;
    case 16:
    case 17:
    case 18:
    case 19: return display_[static_cast<std::size_t>(index - 16)].load(std::memory_order_relaxed);
    default: return 0.0f;
    }
}

void SingleBandDynamics::SetProgram(const Program& program)
{
    // On the main thread the interface values change at once, while a running filter gets its band
    // values through the message. On another thread only the band side is written here.
    if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        const auto values = Values(program);
        for (int i = 0; i < kParameterCount; ++i) SetUIParameter(i, values[static_cast<std::size_t>(i)]);
        if (!IsSuspended()) {
            // The message takes a shared pointer, which keeps the filter alive until the message
            // is gone. If no shared pointer owns the filter, the lock gives null and the program
            // is applied directly below, as it is for a suspended filter.
            if (auto self = std::static_pointer_cast<SingleBandDynamics>(weak_from_this().lock())) {
                Post(std::make_shared<HXSetProgramMessage<std::shared_ptr<SingleBandDynamics>, Program>>(
                    std::move(self), program));
                return;
            }
        }
    }
    SetDSPProgram(program);
}

void SingleBandDynamics::SetDSPProgram(const Program& program)
{
    // Writes all twenty values, so a program change also replaces the three switches and the
    // display ranges.
    const auto values = Values(program);
    for (int i = 0; i < kParameterCount; ++i) SetDSPParameter(i, values[static_cast<std::size_t>(i)]);
}

value_range<float> SingleBandDynamics::GetHorizontalDisplayRange()
{
    const float maximum = DoGetParameter(17);
    return {DoGetParameter(16), maximum};
}

void SingleBandDynamics::SetHorizontalDisplayRange(const value_range<float>& range)
{
    // The two ends are set one after the other, so a reader in between can see the new minimum
    // with the old maximum.
    DoSetParameter(16, range.minimum);
    DoSetParameter(17, range.maximum);
}

value_range<float> SingleBandDynamics::GetVerticalDisplayRange()
{
    const float maximum = DoGetParameter(19);
    return {DoGetParameter(18), maximum};
}

void SingleBandDynamics::SetVerticalDisplayRange(const value_range<float>& range)
{
    DoSetParameter(18, range.minimum);
    DoSetParameter(19, range.maximum);
}

// u32 20, parameters 0 .. 12 as f32, the three switches as bytes, parameters 16 .. 19 as f32.
bool SingleBandDynamics::SaveChunkData(PresetData& data) const
{
    // DoGetParameter is not const, hence the cast; the code here only reads through it.
    auto& self = const_cast<SingleBandDynamics&>(*this);
    utility::MemoryStream stream;
    stream.WriteU32(kChunkCount);
    for (int i = 0; i <= 12; ++i) stream.WriteF32(self.DoGetParameter(i));
    // The layout comes to 4 + 13 * 4 + 3 + 4 * 4 = 75 bytes, which is kChunkBytes. LoadChunkData
    // reads the same order and widths, so the two must change together.
    for (int i = 13; i <= 15; ++i) stream.WriteU8(self.DoGetParameter(i) >= 0.5f ? 1 : 0);
    for (int i = 16; i <= 19; ++i) stream.WriteF32(self.DoGetParameter(i));
    data.SetPresetType(PresetData::kChunk);
    data.SetChunkData(stream.GetData(), stream.GetSize());
    data.SetVersion(1.0f);
    return true;
}

// Every value is read before any is applied: a chunk that ends early raises the stream's
// error and changes nothing.
bool SingleBandDynamics::LoadChunkData(const PresetData& data)
{
    const auto& bytes = data.GetChunkData();
    // The stream takes a 32-bit size; without this test a larger chunk would be cut to a wrong
    // length by the cast.
    if (bytes.size() > 0xFFFFFFFFu) return false;
    utility::MemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The leading count doubles as the format check: a chunk that does not start with 20 is
    // refused before any value is read.
    if (stream.ReadU32() != kChunkCount) return false;
    std::array<float, kParameterCount> values{};
    for (int i = 0; i <= 12; ++i) values[static_cast<std::size_t>(i)] = stream.ReadF32();
    // Any byte other than 0 counts as on, although SaveChunkData writes just 0 or 1.
    for (int i = 13; i <= 15; ++i) values[static_cast<std::size_t>(i)] = stream.ReadU8() != 0 ? 1.0f : 0.0f;
    for (int i = 16; i <= 19; ++i) values[static_cast<std::size_t>(i)] = stream.ReadF32();
    for (int i = 0; i < kParameterCount; ++i) DoSetParameter(i, values[static_cast<std::size_t>(i)]);
    return true;
}

// The level vectors get their lengths here, from the channel counts at this moment. A null owner
// gives empty vectors. The owner is a plain pointer and does not keep the filter alive.
SingleBandDynamics::MeterMessage::MeterMessage(SingleBandDynamics* owner)
    : owner_(owner),
      inputLevels_(static_cast<std::size_t>(std::max(owner ? owner->GetNumberOfInputChannels() : 0, 0)), 0.0f),
      outputLevels_(static_cast<std::size_t>(std::max(owner ? owner->GetNumberOfOutputChannels() : 0, 0)), 0.0f)
{
}

SingleBandDynamics::MeterMessage::~MeterMessage() = default;

boost::signals2::connection SingleBandDynamics::MeterMessage::ConnectMeterDataChanged(const Signal::slot_type& slot)
{
    // New slots go to the back, so they are called in the order they were connected. Disconnecting
    // the last one is what ends the message's work on the main thread.
    return meterDataChanged_.connect(slot, boost::signals2::at_back);
}

bool SingleBandDynamics::MeterMessage::ExecuteOnProcessThread()
{
    // The owner is null once ExecuteOnMainThread has found no slots; the readings then stay as
    // they were.
    if (owner_) {
        gainReduction_ = owner_->GetGainReduction();
        owner_->GetInputLevels(inputLevels_);
        owner_->GetOutputLevels(outputLevels_);
    }
    return false;
}

bool SingleBandDynamics::MeterMessage::ExecuteOnMainThread()
{
    // Returns false while somebody listens. Without slots it clears the owner first and returns
    // true, so a later run on the processing thread no longer touches the filter.
    if (meterDataChanged_.num_slots() > 0) {
        meterDataChanged_(gainReduction_, inputLevels_, outputLevels_);
        return false;
    }
    owner_ = nullptr;
    return true;
}

namespace {
const AudioFilterRegistrar sSingleBandDynamicsRegistrar(CreateDescriptor, CreateEffect<SingleBandDynamics>);
}  // namespace

}  // namespace zelaudiofilters::singlebanddynamics
