/*
 * Runs audio through a gate, a compressor, an expander and a limiter in series. Each stage is
 * paired with a BypassDelayLine that supplies its input delayed by the engine's latency, so the
 * total delay stays the same whether stages are on or off, and switching crossfades between two
 * aligned signals. Process cuts host blocks into pieces that fit the scratch buffers, ProcessChain
 * routes a piece through the engines, and ProcessStage handles the switching. Programs, parameters
 * and chunks share one index order of 17 values. Changes of rate, block size or channel layout
 * have to end in RebuildDelayLines, since the lines copy the engines' latencies.
 */
#include "zelaudiofilters/dynamics/ParametricDynamics.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/denormal.h"
#include "zelaccelerate/vector.h"
#include "zelaudiodsp/ApplyGainWithRamping.h"
#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelaudiofilters::parametricdynamics {

const WString kParametricDynamicsID =
    zel::utility::Guid(0x1EEE85A7, 0x3087, 0x439E, 0x90, 0x6D, 0xDC, 0x62, 0x04, 0x33, 0x0E, 0x25).AsString();
const zel::utility::Guid kParametricDynamicsGuid(0xF7AF1F94, 0x2774, 0x4D7E, 0x8A, 0xC2, 0x28, 0xB6, 0xBF, 0xAB, 0xC5,
                                                 0x3E);

namespace {

using Program = ParametricDynamics::Program;

constexpr const char* kTitleKey = "$$$/zelaudiofilters/ParametricDynamics/Title=Dynamics";
constexpr float kInitialRate = 44100.0f;
constexpr int kInitialBlock = 8192;

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 28, .mono = true, .stereo = true},
                          kParametricDynamicsID, kParametricDynamicsGuid);
}

// The on/off parameters. Chunks store them as one byte instead of four, so changing this set
// changes the chunk layout for both saving and loading.
bool IsSwitch(int i)
{
    return i == 0 || i == 5 || i == 11 || i == 14;
}

struct ParameterRow {
    const char* key;
    const wchar_t* unit;
    int unitCode;
    float lo, hi;
};
// The row number is the parameter index, so the order must match Values, IsSwitch, SetDSPParameter
// and GetDSPParameter.
constexpr ParameterRow kParameters[ParametricDynamics::kParameterCount] = {
    {"$$$/zelaudiofilters/ParametricDynamics/AutoGateEnabled=AutoGate Enabled", L"", 3, 0, 1},
    {"$$$/zelaudiofilters/ParametricDynamics/AutoGateThreshold=AutoGate Threshold", L"dB", 2, -60, 0},
    {"$$$/zelaudiofilters/ParametricDynamics/AutoGateAttack=AutoGate Attack", L"ms", 5, 0.1f, 10},
    {"$$$/zelaudiofilters/ParametricDynamics/AutoGateRelease=AutoGate Release", L"ms", 5, 50, 500},
    {"$$$/zelaudiofilters/ParametricDynamics/AutoGateHold=AutoGate Hold", L"ms", 5, 0.1f, 100},
    {"$$$/zelaudiofilters/ParametricDynamics/CompressorEnabled=Compressor Enabled", L"", 3, 0, 1},
    {"$$$/zelaudiofilters/ParametricDynamics/CompressorThreshold=Compressor Threshold", L"dB", 2, -60, 0},
    {"$$$/zelaudiofilters/ParametricDynamics/CompressorRatio=Compressor Ratio", L":1", 0, 1, 8},
    {"$$$/zelaudiofilters/ParametricDynamics/CompressorAttack=Compressor Attack", L"ms", 5, 0.1f, 10},
    {"$$$/zelaudiofilters/ParametricDynamics/CompressorRelease=Compressor Release", L"ms", 5, 10, 500},
    {"$$$/zelaudiofilters/ParametricDynamics/CompressorMakeUp=Compressor MakeUp Gain", L"dB", 2, 0, 24},
    {"$$$/zelaudiofilters/ParametricDynamics/ExpanderEnabled=Expander Enabled", L"", 3, 0, 1},
    {"$$$/zelaudiofilters/ParametricDynamics/ExpanderThreshold=Expander Threshold", L"dB", 2, -60, 0},
    {"$$$/zelaudiofilters/ParametricDynamics/ExpanderRatio=Expander Ratio", L"1:x", 0, 1, 8},
    {"$$$/zelaudiofilters/ParametricDynamics/LimiterEnabled=Limiter Enabled", L"", 3, 0, 1},
    {"$$$/zelaudiofilters/ParametricDynamics/LimiterThreshold=Limiter Threshold", L"dB", 2, -60, 0},
    {"$$$/zelaudiofilters/ParametricDynamics/LimiterRelease=Limiter Release", L"ms", 5, 10, 500},
};

// Flattens a program into parameter index order. SetProgram and SetDSPProgram feed the result to
// the parameters by position, so a swapped pair here would set the wrong controls without any
// error.
std::array<float, ParametricDynamics::kParameterCount> Values(const Program& p)
{
    const auto on = [](bool b) { return b ? 1.0f : 0.0f; };
    return {on(p.gateOn),       p.gateThreshold,       p.gateAttack,         p.gateRelease,        p.gateHold,
            on(p.compressorOn), p.compressorThreshold, p.compressorRatio,    p.compressorAttack,   p.compressorRelease,
            p.compressorMakeUp, on(p.expanderOn),      p.expanderThreshold,  p.expanderRatio,      on(p.limiterOn),
            p.limiterThreshold, p.limiterRelease};
}

// Builds a program from one on/off flag and one value group per stage. The groups follow the
// parameter order: gate threshold, attack, release, hold; compressor threshold, ratio, attack,
// release, make-up; then threshold and ratio, and threshold and release.
Program Row(const char* key, bool gate, std::array<float, 4> g, bool comp, std::array<float, 5> c, bool exp,
            std::array<float, 2> e, bool lim, std::array<float, 2> l)
{
    Program p;
    p.nameKey = key;
    p.gateOn = gate;
    p.gateThreshold = g[0];
    p.gateAttack = g[1];
    p.gateRelease = g[2];
    p.gateHold = g[3];
    p.compressorOn = comp;
    p.compressorThreshold = c[0];
    p.compressorRatio = c[1];
    p.compressorAttack = c[2];
    p.compressorRelease = c[3];
    p.compressorMakeUp = c[4];
    p.expanderOn = exp;
    p.expanderThreshold = e[0];
    p.expanderRatio = e[1];
    p.limiterOn = lim;
    p.limiterThreshold = l[0];
    p.limiterRelease = l[1];
    return p;
}

// Values for stages a preset leaves off. They are still applied, so they are what the user meets
// on switching such a stage on; the ratios of 1 then start out neutral.
constexpr std::array<float, 4> kGateRow{-20, 1, 100, 1};
constexpr std::array<float, 5> kCompRow{-20, 1, 1, 50, 0};
constexpr std::array<float, 2> kExpRow{-20, 1};
constexpr std::array<float, 2> kLimRow{-1, 50};

}  // namespace

void BypassDelayLine::SetSampleRate(float rate)
{
    sampleRate = rate;
    // A 10 ms ramp, rounded to whole frames: 441 at 44100 Hz. A rate that is negative, tiny or not
    // finite gives one frame, so a ramp length is at least 1, and the cap keeps the integer cast
    // in range.
    const float frames = rate * 0.01f + 0.5f;
    rampLength = frames >= 1.0f && std::isfinite(frames) ? static_cast<std::uint32_t>(std::min(frames, 1e7f)) : 1u;
}

// Compares the requested switch with the state being processed and, on a change, arms two phases:
// a fill of one latency, then the ramp. ProcessStage calls this once per piece, so a switch takes
// effect at a piece boundary.
void BypassDelayLine::StartCrossfadeIfChanged()
{
    const bool on = IsEnabled();
    if (on == active) return;
    target = on ? 1.0f : 0.0f;
    // Starts at the end opposite to the target: switching on ramps the engine from 0 to 1,
    // switching off from 1 to 0.
    gain = 1.0f - target;
    // An engine that was off has not been running, so it needs one latency of input before its
    // output lines up with the delayed signal.
    fillLeft = latency;
    rampLeft = rampLength;
    active = on;
}

// Adjacent literals are joined: number 1 with "Soft Compression" gives the key
// "$$$/zelaudiofilters/ParametricDynamicsPreset1Name=Soft Compression".
#define ZEL_PD_PRESET(n) "$$$/zelaudiofilters/ParametricDynamicsPreset" #n "Name="
const Program ParametricDynamics::kFactoryPresets[11] = {
    Row("$$$/zelaudiofilters/DefaultPresetName=(Default)", false, kGateRow, false, kCompRow, false, kExpRow, false, kLimRow),
    Row(ZEL_PD_PRESET(1) "Soft Compression", false, {-60, 0.1f, 50, 0.1f}, true, {-12.29f, 1.86f, 1, 50, 3.28f}, false,
        kExpRow, false, kLimRow),
    Row(ZEL_PD_PRESET(2) "Limiting", false, kGateRow, false, kCompRow, false, kExpRow, true, {-11.58f, 73.5f}),
    Row(ZEL_PD_PRESET(3) "Expand", false, kGateRow, false, kCompRow, true, {-20, 2.55f}, false, kLimRow),
    Row(ZEL_PD_PRESET(4) "AutoGate", true, {-11.21f, 1, 86.74f, 1}, false, kCompRow, false, kExpRow, false, kLimRow),
    Row(ZEL_PD_PRESET(5) "Medium Compression", false, kGateRow, true, {-48.19f, 2.19f, 1, 50, 11.66f}, false, kExpRow, false,
        kLimRow),
    Row(ZEL_PD_PRESET(6) "Soft Clip", false, kGateRow, false, kCompRow, false, kExpRow, false, kLimRow),
    Row(ZEL_PD_PRESET(7) "Hard Limiting", false, kGateRow, false, kCompRow, false, kExpRow, true, {-30.91f, 173.3f}),
    Row(ZEL_PD_PRESET(8) "All Dynamics Active", true, {-27.49f, 1, 125, 11.11f}, true, {-20, 1, 1, 50, 5.75f}, true,
        {-20, 2.82f}, true, {-20, 71.14f}),
    Row(ZEL_PD_PRESET(9) "Hard Compression", false, {-20, 1, 86.74f, 1}, true, {-48.67f, 2.96f, 0.69f, 50, 19.06f},
        false, {-20, 2.46f}, false, kLimRow),
    Row(ZEL_PD_PRESET(10) "Noise Gate", true, {-23.12f, 4.25f, 86.74f, 1}, false, kCompRow, false, {-20, 2.46f}, false,
        kLimRow),
};
#undef ZEL_PD_PRESET

ParametricDynamics::ParametricDynamics()
    : HXAudioFilterBase(kParametricDynamicsID, Localize(kTitleKey), kMaxChannels, kParameterCount, true),
      gate_(kInitialRate, zelmediatypes::CreateStereoChannelLayout(), kInitialBlock, false),
      expander_(kInitialRate, zelmediatypes::CreateStereoChannelLayout(), kInitialBlock, true),
      limiter_(false)
{
    compressor_.reset(new dsp::dynamics::SingleBandCompressorDSP(kInitialRate, zelmediatypes::CreateStereoChannelLayout()));
    for (auto& line : lines_) line.SetSampleRate(kInitialRate);
    SetupParameterInfos();
    // The block size goes to the base class first because AdjustProcessBuffer reads it back
    // through GetBlockSize.
    AudioFilter::SetBlockSize(kInitialBlock);
    gate_.SetMaxProcessingBlockSize(kInitialBlock);
    expander_.SetMaxProcessingBlockSize(kInitialBlock);
    AdjustProcessBuffer();
    gate_.SetRMSDetection(true);
    // The meter message reads a state from the gate but a gain reduction from the expander, so
    // measurement is enabled for the expander alone.
    gate_.EnableGainReductionMeasurement(false);
    expander_.SetRMSDetection(false);
    expander_.EnableGainReductionMeasurement(true);
    // The expander's attack and release have no parameter; these calls are what sets them.
    expander_.SetAttack(10.0f);
    expander_.SetRelease(10.0f);
    // The same range as parameter 16 in the table, which SetDSPParameter passes on as limiter
    // parameter 3.
    limiter_.SetBounds(3, 10.0f, 500.0f);
    limiter_.SetChannels(2);
    limiter_.SetSampleRate(static_cast<int>(kInitialRate));
    // Repeated because the delay lines copy the limiter's latency, and its bounds, channels and
    // rate were set after the first call.
    AdjustProcessBuffer();
    SetDSPProgram(kFactoryPresets[0]);
    SynchronizeUIParameters();
}

ParametricDynamics::~ParametricDynamics() = default;

void ParametricDynamics::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    // The index handed to each info is the list size before the insertion, so it equals the row
    // number.
    for (const auto& row : kParameters)
        infos.push_back(std::make_shared<GenericParameterInfo>(Localize(row.key), WString(row.unit), row.unitCode,
                                                               static_cast<int>(infos.size()), row.lo, row.hi, true,
                                                               false, 1, 6));
    SwapParameterInfos(infos);
}

WString ParametricDynamics::GetFactoryPresetName(int index)
{
    if (index < 0 || index >= GetNumFactoryPresets()) return {};
    return Localize(kFactoryPresets[index].nameKey.c_str());
}

void ParametricDynamics::SetFactoryPreset(int index)
{
    if (index >= 0 && index < GetNumFactoryPresets()) SetProgram(kFactoryPresets[index]);
}

void ParametricDynamics::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    // The base class has already received the value, but engines and lines keep their previous
    // rate when it is not a positive finite number.
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    gate_.SetSampleRate(rate);
    compressor_->SetSampleRate(rate);
    expander_.SetSampleRate(rate);
    limiter_.SetSampleRate(static_cast<int>(std::min(rate, 1e7f)));
    for (auto& line : lines_) line.SetSampleRate(rate);
    // Latencies may change with the rate. The scratch buffers depend on channels and block size,
    // so they can stay.
    RebuildDelayLines();
}

// A block size of 0 keeps room for one frame, so that no plane is ever left without storage.
void ParametricDynamics::SetBlockSize(int frames)
{
    AudioFilter::SetBlockSize(frames);
    const auto n = static_cast<unsigned>(std::max(frames, 1));
    gate_.SetMaxProcessingBlockSize(n);
    expander_.SetMaxProcessingBlockSize(n);
    AdjustProcessBuffer();
}

// The base class comes first, since AdjustProcessBuffer reads the channel count from it; the
// engines follow, since the same call ends by reading their latencies.
void ParametricDynamics::OnChannelLayoutChanged(const ChannelLayout& layout)
{
    HXAudioFilterBase::OnChannelLayoutChanged(layout);
    gate_.SetAudioChannelLayout(layout);
    compressor_->SetAudioChannelLayout(layout);
    expander_.SetAudioChannelLayout(layout);
    limiter_.SetChannels(static_cast<int>(layout.size()));
    AdjustProcessBuffer();
}

void ParametricDynamics::AdjustProcessBuffer()
{
    const std::size_t channels = std::min<std::size_t>(GetNumChannels(), kMaxChannels);
    // Larger host blocks are allowed: Process cuts them into pieces of this size.
    scratchFrames_ = static_cast<std::size_t>(std::clamp(GetBlockSize(), 1, kMaxProcessingBlockSize));
    for (Scratch* s : {&a_, &b_}) {
        s->channels.resize(channels);
        for (auto& plane : s->channels) plane.resize(scratchFrames_, 0.0f);
        // Resizing can move the sample storage, so the plane pointers are taken anew each time.
        // Entries past the channel count stay null.
        s->planes.fill(nullptr);
        for (std::size_t c = 0; c < channels; ++c) s->planes[c] = s->channels[c].data();
    }
    RebuildDelayLines();
}

// The tails follow the configuration whenever it changes, so that they always hold the
// channels, block size and latency the processing uses.
void ParametricDynamics::RebuildDelayLines()
{
    const unsigned latencies[kStageCount] = {gate_.GetLatency(), compressor_->GetLatency(), expander_.GetLatency(),
                                             static_cast<unsigned>(std::max(limiter_.GetLatency(), 0))};
    const std::size_t channels = std::min<std::size_t>(GetNumChannels(), kMaxChannels);
    for (std::size_t s = 0; s < kStageCount; ++s) {
        BypassDelayLine& line = lines_[s];
        line.SetLatency(latencies[s]);
        // A fill in progress must not outlast the new latency: with 200 frames left and a new
        // latency of 64, 64 remain.
        line.fillLeft = std::min(line.fillLeft, line.latency);
        line.tail.SetTailMode(static_cast<int>(channels), static_cast<int>(line.sampleRate),
                              static_cast<int>(scratchFrames_), static_cast<int>(line.latency), true);
    }
}

void ParametricDynamics::Suspend()
{
    AudioFilter::Suspend();
    limiter_.Suspend();
}

// Restarts the engines from a clean state, so no tail from before the pause is heard, and then
// sets up the delay lines again from the current latencies.
void ParametricDynamics::Resume()
{
    AudioFilter::Resume();
    gate_.Reset();
    compressor_->Reset();
    expander_.Reset();
    limiter_.Resume();
    for (auto& line : lines_) line.Align();
    RebuildDelayLines();
}

// The sum does not depend on the switches, because a stage that is off delays its input by the
// same latency. The host's delay compensation therefore holds when stages are toggled.
int ParametricDynamics::GetInitialDelay()
{
    return static_cast<int>(gate_.GetLatency() + compressor_->GetLatency() + expander_.GetLatency()) +
           limiter_.GetLatency();
}

// Indices follow the parameter table and others are ignored. Values go to the engines as given,
// without a range check here. A switch only records the request, and the crossfade begins in the
// next ProcessStage call.
void ParametricDynamics::SetDSPParameter(int index, float v)
{
    switch (index) {
    case 0: lines_[kGate].SetEnabled(v >= 0.5f); break;
    case 1: gate_.SetThreshold(v); break;
    case 2: gate_.SetAttack(v); break;
    case 3: gate_.SetRelease(v); break;
    case 4: gate_.SetHold(v); break;
    case 5: lines_[kCompressor].SetEnabled(v >= 0.5f); break;
    case 6: compressor_->SetThreshold(v); break;
    case 7: compressor_->SetRatio(v); break;
    case 8: compressor_->SetAttack(v); break;
    case 9: compressor_->SetRelease(v); break;
    case 10: compressor_->SetOutputGain(v); break;
    case 11: lines_[kExpander].SetEnabled(v >= 0.5f); break;
    case 12: expander_.SetThreshold(v); break;
    case 13: expander_.SetRatio(v); break;
    case 14: lines_[kLimiter].SetEnabled(v >= 0.5f); break;
    case 15: limiter_.SetParameter(0, v); break;
    case 16: limiter_.SetParameter(3, v); break;
    default: break;
    }
}

// Switches read back as exactly 0 or 1: after setting 0.7 the answer is 1.
float ParametricDynamics::GetDSPParameter(int index)
{
    const auto on = [](const BypassDelayLine& line) { return line.IsEnabled() ? 1.0f : 0.0f; };
    switch (index) {
    case 0: return on(lines_[kGate]);
    case 1: return gate_.GetThreshold();
    case 2: return gate_.GetAttack();
    case 3: return gate_.GetRelease();
    case 4: return gate_.GetHold();
    case 5: return on(lines_[kCompressor]);
    case 6: return compressor_->GetThreshold();
    case 7: return compressor_->GetRatio();
    case 8: return compressor_->GetAttack();
    case 9: return compressor_->GetRelease();
    case 10: return compressor_->GetOutputGain();
    case 11: return on(lines_[kExpander]);
    case 12: return expander_.GetThreshold();
    case 13: return expander_.GetRatio();
    case 14: return on(lines_[kLimiter]);
    case 15: return limiter_.GetParameter(0);
    case 16: return limiter_.GetParameter(3);
    default: return 0.0f;
    }
}

// On the main thread the interface values change at once. If the filter is running, the engines
// get the program through a message, so they are not changed in the middle of a block. A suspended
// filter, one not owned by a shared pointer, or a call from another thread goes straight to
// SetDSPProgram.
void ParametricDynamics::SetProgram(const Program& program)
{
    if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        const auto values = Values(program);
        for (int i = 0; i < kParameterCount; ++i) SetUIParameter(i, values[static_cast<std::size_t>(i)]);
        if (!IsSuspended()) {
            // The message takes a shared pointer, which keeps the filter alive until the message
            // is gone.
            if (auto self = std::static_pointer_cast<ParametricDynamics>(weak_from_this().lock())) {
                Post(std::make_shared<HXSetProgramMessage<std::shared_ptr<ParametricDynamics>, Program>>(
                    std::move(self), program));
                return;
            }
        }
    }
    SetDSPProgram(program);
}

void ParametricDynamics::SetDSPProgram(const Program& program)
{
    const auto values = Values(program);
    for (int i = 0; i < kParameterCount; ++i) SetDSPParameter(i, values[static_cast<std::size_t>(i)]);
}

// A gate that is switched off stops being processed after its crossfade, so its own state would be
// out of date.
dsp::dynamics::AutoGateState ParametricDynamics::GetAutoGateState() const
{
    return lines_[kGate].IsEnabled() ? gate_.GetState() : dsp::dynamics::kAutoGateStateNone;
}

bool ParametricDynamics::IsLimiting() const
{
    return lines_[kLimiter].IsEnabled() && limiter_.IsLimiting();
}

// u32 18, then the values in index order: the four switches as bytes, the others as f32.
bool ParametricDynamics::SaveChunkData(PresetData& data) const
{
    auto& self = const_cast<ParametricDynamics&>(*this);
    utility::MemoryStream stream;
    stream.WriteU32(kChunkHeader);
    for (int i = 0; i < kParameterCount; ++i) {
        const float v = self.DoGetParameter(i);
        if (IsSwitch(i))
            stream.WriteU8(v >= 0.5f ? 1 : 0);
        else
            stream.WriteF32(v);
    }
    data.SetPresetType(PresetData::kChunk);
    data.SetChunkData(stream.GetData(), stream.GetSize());
    data.SetVersion(1.0f);
    return true;
}

// Every value is read before any is applied: a chunk that ends early raises the stream's
// error and changes nothing.
bool ParametricDynamics::LoadChunkData(const PresetData& data)
{
    const auto& bytes = data.GetChunkData();
    // The stream takes a 32-bit size; without this check the cast would cut a larger one short.
    if (bytes.size() > 0xFFFFFFFFu) return false;
    utility::MemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (stream.ReadU32() != kChunkHeader) return false;
    std::array<float, kParameterCount> values{};
    for (int i = 0; i < kParameterCount; ++i)
        values[static_cast<std::size_t>(i)] = IsSwitch(i) ? (stream.ReadU8() != 0 ? 1.0f : 0.0f) : stream.ReadF32();
    // Goes through the parameter interface rather than straight to the engines. Any nonzero switch
    // byte has become 1 by now.
    for (int i = 0; i < kParameterCount; ++i) DoSetParameter(i, values[static_cast<std::size_t>(i)]);
    return true;
}

// The smallest count for which the host side, the scratch planes and every delay line have room,
// so no loop over channels indexes past one of them.
std::size_t ParametricDynamics::ProcessingChannels() const
{
    std::size_t n = std::min<std::size_t>(GetNumChannels(), a_.channels.size());
    for (const auto& line : lines_) n = std::min<std::size_t>(n, static_cast<std::size_t>(line.tail.GetNumChannels()));
    return n;
}

// The output carries the delayed input of earlier blocks, so no channel is reported silent.
void ParametricDynamics::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    const accelerate::ScopedNoDenormals noDenormals;
    const std::size_t channels = ProcessingChannels();
    planes_.Process(channels, in, out, frames, GetNumberOfInputChannels(), GetNumberOfOutputChannels(),
                    [&](const float* const* i, float* const* o, int n) {
                        // With 1000 frames and a scratch size of 512 the chain runs on 512 and
                        // then 488 frames. Engines and delay lines carry their state from piece to
                        // piece.
                        for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
                            const std::size_t piece = std::min(static_cast<std::size_t>(n) - done, scratchFrames_);
                            const float* ip[kMaxChannels];
                            float* op[kMaxChannels];
                            for (std::size_t c = 0; c < channels; ++c) {
                                ip[c] = i[c] + done;
                                op[c] = o[c] + done;
                            }
                            ProcessChain(ip, op, piece, inFlags);
                            done += piece;
                        }
                    });
    outFlags = SilenceFlags();
}

// Host input -> gate -> A -> compressor -> output -> expander -> A -> limiter -> output; B is
// every stage's crossfade buffer. Only the gate reads the host's silence flags: the later
// stages read signals that carry the delayed end of earlier audio.
void ParametricDynamics::ProcessChain(const float* const* in, float* const* out, std::size_t frames,
                                      SilenceFlags inFlags)
{
    const std::size_t channels = ProcessingChannels();
    // Nothing to do for empty input; the stages below rely on at least one frame and one channel.
    if (!channels || !frames) return;
    // The engines follow the same layout; should one differ, nothing is run past its planes.
    if (gate_.GetNumChannels() != channels || compressor_->GetNumChannels() != channels ||
        expander_.GetNumChannels() != channels || static_cast<std::size_t>(limiter_.ApplyConfiguration()) != channels) {
        // A mismatch gives silence instead of leaving whatever the output planes held before.
        for (std::size_t c = 0; c < channels; ++c) accelerate::Zero(frames, out[c]);
        return;
    }
    float* const* a = a_.planes.data();
    auto* input = const_cast<float* const*>(in);
    const auto gate = [this](float* const* i, float* const* o, std::size_t m, SilenceFlags f) {
        gate_.Process(static_cast<unsigned>(m), const_cast<float**>(i), const_cast<float**>(o), f);
    };
    const auto compressor = [this](float* const* i, float* const* o, std::size_t m, SilenceFlags f) {
        compressor_->Process(const_cast<float**>(i), const_cast<float**>(o), static_cast<std::uint32_t>(m), f);
    };
    const auto expander = [this](float* const* i, float* const* o, std::size_t m, SilenceFlags f) {
        expander_.Process(static_cast<unsigned>(m), const_cast<float**>(i), const_cast<float**>(o), f);
    };
    const auto limiter = [this](float* const* i, float* const* o, std::size_t m, SilenceFlags f) {
        limiter_.ProcessConfigured(const_cast<float**>(i), const_cast<float**>(o), static_cast<int>(m), f);
    };
    // The host input is read by this stage alone, which writes to A and B. The output planes are
    // first written by the next stage, so input and output may be the same memory.
    ProcessStage(gate, lines_[kGate], frames, channels, input, a, inFlags);
    ProcessStage(compressor, lines_[kCompressor], frames, channels, a, out, SilenceFlags());
    ProcessStage(expander, lines_[kExpander], frames, channels, out, a, SilenceFlags());
    ProcessStage(limiter, lines_[kLimiter], frames, channels, a, out, SilenceFlags());
}

// Runs one stage in up to three phases within a piece: fill, ramp and steady state. With latency
// 64, a ramp of 441 and a piece of 512 frames, a switch gives 64 frames of fill, 441 of ramp and 7
// in the new state. The input and output planes must differ, and n must not exceed the scratch
// size, because B holds the crossfade.
template <class Engine>
void ParametricDynamics::ProcessStage(Engine&& engine, BypassDelayLine& line, std::size_t n, std::size_t channels,
                                      float* const* in, float* const* out, SilenceFlags flags)
{
    float* const* b = b_.planes.data();
    float* inAt[kMaxChannels];
    float* outAt[kMaxChannels];
    const auto offset = [&](float* const* planes, float** at, std::size_t k) {
        for (std::size_t c = 0; c < channels; ++c) at[c] = planes[c] + k;
        return static_cast<float* const*>(at);
    };
    const auto delayed = [&](float* const* to, std::size_t m, int at) {
        line.tail.ExtractCircular(to, static_cast<int>(m), at, 0, ~0u);
    };

    line.StartCrossfadeIfChanged();
    // The input is recorded even while the engine is on, so that the delayed signal is ready at
    // the moment the stage is switched off.
    line.tail.AppendCircular(in, static_cast<int>(n), 0);
    // Read position of the delayed signal for the first frame of this piece. With delay 64 and 256
    // frames it is -320, and frame k of the piece is read from -320 + k.
    const int base = -(line.tail.GetDelay() + static_cast<int>(n));
    const bool enabled = line.active;
    std::size_t k = 0, r = n;

    if (line.fillLeft > 0) {
        const std::size_t m = std::min<std::size_t>(n, line.fillLeft);
        // Runs in both directions of a switch. When switching off, this output stays in place, so
        // the engine remains audible until the ramp starts.
        engine(in, out, m, flags);
        // The engine runs, but its start-up output is not heard yet.
        if (enabled) delayed(out, m, base);
        line.fillLeft -= static_cast<std::uint32_t>(m);
        k = m;
        r = n - m;
    } else if (line.rampLeft == 0) {
        // In the steady state a stage that is off does not run its engine; the delayed input alone
        // keeps the timing.
        if (enabled)
            engine(in, out, n, flags);
        else
            delayed(out, n, base);
        return;
    }
    if (r == 0) return;

    if (line.rampLeft > 0) {
        const std::size_t m = std::min<std::size_t>(r, line.rampLeft);
        // Takes the fraction of the frames still left, so the ramp stays linear across pieces.
        // With 441 frames left and 100 processed the gain goes from 0 to 0.227; the next 100 of
        // the remaining 341 bring it to 0.454. The last part has a fraction of 1 and lands on the
        // target.
        const float end =
            line.gain + (static_cast<float>(m) / static_cast<float>(line.rampLeft)) * (line.target - line.gain);
        // B is used twice: first for the engine's output, which is scaled and copied out, then for
        // the delayed input, which is scaled and added. The copy has to come before B is refilled.
        engine(offset(in, inAt, k), b, m, flags);
        dsp::ApplyGainWithRamping(b, channels, m, line.gain, end);
        float* const* o = offset(out, outAt, k);
        for (std::size_t c = 0; c < channels; ++c) accelerate::Copy(m, b[c], o[c]);
        delayed(b, m, base + static_cast<int>(k));
        // The two weights add up to 1 at each end of the ramp. As both signals are aligned in
        // time, audio the engine leaves unchanged keeps its level through the crossfade.
        dsp::ApplyGainWithRamping(b, channels, m, 1.0f - line.gain, 1.0f - end);
        for (std::size_t c = 0; c < channels; ++c) accelerate::Add_InPlace(m, b[c], o[c]);
        k += m;
        line.rampLeft -= static_cast<std::uint32_t>(m);
        r -= m;
        line.gain = end;
    }
    // Frames left after the ramp already belong to the new state: the engine continues, or the
    // delayed input takes over from position k.
    if (r > 0) {
        if (enabled)
            engine(offset(in, inAt, k), offset(out, outAt, k), r, flags);
        else
            delayed(offset(out, outAt, k), r, base + static_cast<int>(k));
    }
}

ParametricDynamics::MeterMessage::~MeterMessage() = default;

// Slots are appended, so they are called in the order in which they were connected.
boost::signals2::connection ParametricDynamics::MeterMessage::ConnectMeterDataChanged(const Signal::slot_type& slot)
{
    return meterDataChanged_.connect(slot, boost::signals2::at_back);
}

// Copies the readings into the message on the processing thread, so the main thread part uses
// these copies and does not touch the engines. Without an owner the earlier values stay.
bool ParametricDynamics::MeterMessage::ExecuteOnProcessThread()
{
    if (owner_) {
        gateState_ = owner_->GetAutoGateState();
        compressorReduction_ = owner_->GetCompressorGainReduction();
        expanderReduction_ = owner_->GetExpanderGainReduction();
        limiting_ = owner_->IsLimiting();
    }
    return false;
}

// Hands the copied readings to the listeners and answers false as long as a slot is connected.
// Once nobody listens, it drops its reference to the filter and answers true.
bool ParametricDynamics::MeterMessage::ExecuteOnMainThread()
{
    if (meterDataChanged_.num_slots() > 0) {
        meterDataChanged_(gateState_, compressorReduction_, expanderReduction_, limiting_);
        return false;
    }
    owner_ = nullptr;
    return true;
}

namespace {
// Constructed during static initialization, after the identifiers and factory presets defined
// above it in this file.
const AudioFilterRegistrar sParametricDynamicsRegistrar(CreateDescriptor, CreateEffect<ParametricDynamics>);
}  // namespace

}  // namespace zelaudiofilters::parametricdynamics
