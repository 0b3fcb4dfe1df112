/*
 * Passes up to two channels through and feeds the resulting output to a spectrum analyser.
 * Parameter values live on two sides: the UI parameters, and the DSP side made up of the
 * analyser's own settings and four atomics. Factory presets and loaded chunks both become a
 * Program and go through SetProgram, which updates the UI side on the main thread and then reaches
 * the DSP side by message or directly. Saving reads the UI side only.
 */
#include "zelaudiofilters/metering/SpectrumMeter.h"

#include <algorithm>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/framework/MemoryStream.h"

namespace zelaudiofilters::spectrummeter {

using zel::utility::Guid;
using Meter = dsp::spectrummeter::SpectrumMeterDSP;

const WString kSpectrumMeterID = Guid(0xA249D9E9, 0x1DD5, 0x4E3B, 0xB5, 0x81, 0x31, 0x48, 0x29, 0x51, 0xC6, 0x08).AsString();
const Guid kSpectrumMeterGuid(0x0666D595, 0xDCD5, 0x4F37, 0xAD, 0x5D, 0xE7, 0x99, 0xE0, 0x7B, 0x71, 0x65);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/SpectrumMeterTitle=Spectrum Meter";
constexpr const char* kDefaultPresetKey = "$$$/zelaudiofilters/DefaultPresetName=(Default)";
constexpr float kInitialRate = 44100.0f;

struct ParameterRow {
    const char* nameKey;
    int unit;
    float low, high;
};

// A row's position is its parameter index, as SetupParameterInfos passes the loop counter on, so
// the rows must stay in the order of the Parameter enum. The array length is fixed by
// kParameterCount: an extra row fails to compile, but a forgotten one compiles and leaves a null
// nameKey at the end.
constexpr ParameterRow kParameters[SpectrumMeter::kParameterCount] = {
    {"$$$/zelaudiofilters/SpectrumMeter/FFTSize=FFTSize", 6, 0, 4},
    {"$$$/zelaudiofilters/SpectrumMeter/SpectrumType=Spectrum Type", 6, 0, 2},
    {"$$$/zelaudiofilters/SpectrumMeter/WindowType=Window Type", 6, 0, 4},
    {"$$$/zelaudiofilters/SpectrumMeter/Overlap=Overlap", 6, 0, 5},
    {"$$$/zelaudiofilters/SpectrumMeter/WindowSize=Window Size", 6, 0, 5},
    {"$$$/zelaudiofilters/SpectrumMeter/FlipChannelPhase=Flip Channel Phase", 3, 0, 1},
    {"$$$/zelaudiofilters/SpectrumMeter/PeakHoldTime=Peak Hold Time", 5, 1, 5000},
    {"$$$/zelaudiofilters/SpectrumMeter/ShowPeakHold=Show Peak Hold", 3, 0, 1},
    {"$$$/zelaudiofilters/SpectrumMeter/Fill=Fill", 3, 0, 1},
    {"$$$/zelaudiofilters/SpectrumMeter/LogScale=Log Scale", 3, 0, 1},
};

// SetDSPParameter and SaveChunkData turn this back into a switch by testing for 0.5 or more.
float Switch(bool on) { return on ? 1.0f : 0.0f; }

// The program's values in parameter order, switches as 1 or 0.
std::array<float, SpectrumMeter::kParameterCount> Values(const SpectrumMeter::Program& p)
{
    return {static_cast<float>(p.fftSize), static_cast<float>(p.spectrumType), static_cast<float>(p.fftWindow),
            static_cast<float>(p.fftOverlap), static_cast<float>(p.averageWindow), Switch(p.flipChannelPhase),
            p.peakHoldTime, Switch(p.showPeakHold), Switch(p.fill), Switch(p.logScale)};
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 43, .mono = true, .stereo = true}, kSpectrumMeterID,
                          kSpectrumMeterGuid);
}

}  // namespace

// The initializers are positional and follow Program's declaration order. The leading 3, 0, 4, 5,
// 0 are enum choices for size, type, window, overlap and averaging, so the 3 is not a sample
// count.
const SpectrumMeter::Program SpectrumMeter::kFactoryPreset = {kDefaultPresetKey, 3, 0, 4, 5, 0, true, 1000.0f,
                                                              false, true, true};

SpectrumMeter::SpectrumMeter()
    : HXAudioFilterBase(kSpectrumMeterID, Localize(kTitleKey), 2, kParameterCount, true),
      meter_(new Meter(kInitialRate, 2))
{
    AudioFilter::SetSampleRate(kInitialRate);
    meter_->SetSampleRate(kInitialRate);
    SetupParameterInfos();
    // The same 8192 is returned by GetMaxProcessingBlockSize and is the length of silence_; keep
    // the three in step.
    AudioFilter::SetBlockSize(8192);
    // Its size parameter reaches the analyser on the processing thread.
    meter_->PlanAllSizes();
    meter_->SetFFTSize(dsp::spectrummeter::kFFTSize4096);
    meter_->SetSpectrumType(dsp::spectrummeter::kSpectrumTypeDecibel);
    meter_->SetFFTWindow(dsp::spectrummeter::kWindowBlackmanHarris);
    meter_->SetFFTOverlap(dsp::spectrummeter::kOverlap94);
    meter_->SetAverageWindow(dsp::spectrummeter::kAverage1);
    meter_->SetFlipChannelPhase(false);
    peakHoldTime_ = 1000.0f;
    showPeakHold_ = false;
    fill_ = true;
    logScale_ = true;
    // Comes after the setters above, so that GetDSPParameter already returns the starting values.
    SynchronizeUIParameters();
}

// Gives up this filter's reference only. A caller still holding the pointer from GetSpectrumMeter
// keeps the analyser alive.
SpectrumMeter::~SpectrumMeter() { meter_.reset(); }

void SpectrumMeter::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    for (int i = 0; i < kParameterCount; ++i) {
        const ParameterRow& row = kParameters[i];
        infos.push_back(std::make_shared<GenericParameterInfo>(Localize(row.nameKey), WString(), row.unit, i, row.low,
                                                               row.high, false, false, 1, 6));
    }
    SwapParameterInfos(infos);
}

void SpectrumMeter::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    meter_->SetSampleRate(rate);
}

void SpectrumMeter::Resume()
{
    AudioFilter::Resume();
    meter_->Reset();
}

void SpectrumMeter::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    // The analyser is held to two channels because Process hands it an array of just two plane
    // pointers.
    meter_->SetChannelCount(static_cast<int>(std::min<std::size_t>(count, 2)));
}

void SpectrumMeter::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    outFlags = inFlags;
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    const std::size_t nIn = static_cast<std::size_t>(std::max(GetNumberOfInputChannels(), 0));
    const std::size_t nOut = static_cast<std::size_t>(std::max(GetNumberOfOutputChannels(), 0));
    const std::size_t channels = std::min<std::size_t>(GetNumChannels(), 2);
    // Every channel is copied, those flagged silent too, so that no output keeps stale samples;
    // outputs without an input are zeroed.
    for (std::size_t c = 0; c < nOut; ++c) {
        if (!out[c]) continue;
        if (c < channels && c < nIn && in[c])
            accelerate::Copy(n, in[c], out[c]);
        else
            accelerate::Zero(n, out[c]);
    }
    // The analyser reads one plane per channel: the host's outputs, silence where it has none.
    const std::size_t meterChannels = static_cast<std::size_t>(std::max(meter_->GetChannelCount(), 0));
    // Works in pieces no longer than silence_, since that buffer may have to stand in for a whole
    // plane. A block of 20000 frames goes through as 8192, 8192 and 3616.
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min(n - done, silence_.size());
        std::array<const float*, 2> planes{};
        // Real planes advance by the frames already done, while the silent plane is read from its
        // start each time. The outputs are read after the copy above, so the analyser sees what
        // the host receives.
        for (std::size_t c = 0; c < planes.size(); ++c)
            planes[c] = c < nOut && out[c] ? out[c] + done : silence_.data();
        // Keeps the analyser from reading past the end of planes if it is ever set to more than
        // two channels.
        if (meterChannels <= planes.size()) meter_->Process(planes.data(), static_cast<int>(piece), inFlags);
        done += piece;
    }
}

WString SpectrumMeter::GetFactoryPresetName(int index)
{
    return index == 0 ? Localize(kDefaultPresetKey) : WString();
}

void SpectrumMeter::SetFactoryPreset(int index)
{
    if (index == 0) SetProgram(kFactoryPreset);
}

// On the main thread the UI parameters change at once. If the filter is running, the DSP half is
// then posted as a message that carries a shared pointer to the filter, keeping it alive until the
// message is gone. The values are applied directly when the caller is on another thread, in which
// case the UI parameters are left alone, when the filter is suspended, or when no shared_ptr owns
// it.
void SpectrumMeter::SetProgram(const Program& program)
{
    if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        const auto values = Values(program);
        for (int i = 0; i < kParameterCount; ++i) SetUIParameter(i, values[static_cast<std::size_t>(i)]);
        if (!IsSuspended()) {
            // The lock yields null for an object not owned by a shared_ptr, and the cast passes
            // that null on, so control falls through to the direct call.
            if (auto self = std::static_pointer_cast<SpectrumMeter>(weak_from_this().lock())) {
                Post(std::make_shared<HXSetProgramMessage<std::shared_ptr<SpectrumMeter>, Program>>(std::move(self),
                                                                                                  program));
                return;
            }
        }
    }
    SetDSPProgram(program);
}

// Uses the same Values order as the UI half of SetProgram, so both sides receive identical
// numbers. The program's name plays no part.
void SpectrumMeter::SetDSPProgram(const Program& program)
{
    const auto values = Values(program);
    for (int i = 0; i < kParameterCount; ++i) SetDSPParameter(i, values[static_cast<std::size_t>(i)]);
}

void SpectrumMeter::SetDSPParameter(int index, float value)
{
    using namespace dsp::spectrummeter;
    const unsigned whole = TruncateToUnsigned(value);
    switch (index) {
    case kFFTSize: meter_->SetFFTSize(static_cast<FFTSize>(whole)); break;
    case kSpectrumType: meter_->SetSpectrumType(static_cast<SpectrumType>(whole)); break;
    case kWindowType: meter_->SetFFTWindow(static_cast<FFTWindow>(whole)); break;
    case kOverlap: meter_->SetFFTOverlap(static_cast<FFTOverlap>(whole)); break;
    case kWindowSize: meter_->SetAverageWindow(static_cast<AverageWindowSize>(whole)); break;
    case kFlipChannelPhase: meter_->SetFlipChannelPhase(value >= 0.5f); break;
    case kPeakHoldTime: peakHoldTime_ = value; break;
    case kShowPeakHold: showPeakHold_ = value >= 0.5f; break;
    case kFill: fill_ = value >= 0.5f; break;
    case kLogScale: logScale_ = value >= 0.5f; break;
    default: break;
    }
}

// Asks the analyser itself for the six settings it owns, so the result is what is in force, not
// what was last requested through the UI side.
float SpectrumMeter::GetDSPParameter(int index)
{
    switch (index) {
    case kFFTSize: return static_cast<float>(meter_->GetFFTSize());
    case kSpectrumType: return static_cast<float>(meter_->GetSpectrumType());
    case kWindowType: return static_cast<float>(meter_->GetFFTWindow());
    case kOverlap: return static_cast<float>(meter_->GetFFTOverlap());
    case kWindowSize: return static_cast<float>(meter_->GetAverageWindow());
    case kFlipChannelPhase: return Switch(meter_->GetFlipChannelPhase());
    case kPeakHoldTime: return peakHoldTime_;
    case kShowPeakHold: return Switch(showPeakHold_);
    case kFill: return Switch(fill_);
    case kLogScale: return Switch(logScale_);
    default: return 0.0f;
    }
}

// Writes 8 bytes of header (count, version), five 4-byte choices, a 1-byte switch, a 4-byte float
// and three 1-byte switches: 8 + 20 + 1 + 4 + 3 = 36, which is kChunkSize. Reading the UI side
// means that a save made right after SetProgram on the main thread holds the new values even while
// the message is still waiting.
bool SpectrumMeter::SaveChunkData(PresetData& data) const
{
    utility::MemoryStream stream;
    stream.WriteU32(kParameterCount);
    stream.WriteU32(1);
    for (int i = kFFTSize; i <= kWindowSize; ++i) stream.WriteU32(TruncateToUnsigned(GetUIParameter(i)));
    stream.WriteU8(GetUIParameter(kFlipChannelPhase) >= 0.5f ? 1 : 0);
    stream.WriteF32(GetUIParameter(kPeakHoldTime));
    for (int i = kShowPeakHold; i <= kLogScale; ++i) stream.WriteU8(GetUIParameter(i) >= 0.5f ? 1 : 0);
    data.SetPresetType(1);
    data.SetChunkData(stream.GetData(), stream.GetSize());
    data.SetVersion(1.0f);
    return true;
}

bool SpectrumMeter::LoadChunkData(const PresetData& data)
{
    const zel::Vector<std::uint8_t>& chunk = data.GetChunkData();
    // Both header words must be present before they are read; the full length is checked only once
    // they have been accepted.
    if (chunk.size() < 8) return false;
    // Bytes past the 36th are left out of the stream, so a longer chunk loads by its leading part,
    // and the capped size always fits 32 bits.
    utility::MemoryStream stream(chunk.data(), static_cast<std::uint32_t>(std::min<std::size_t>(chunk.size(), kChunkSize)));
    if (stream.ReadU32() != kParameterCount) return false;
    if (stream.ReadU32() > 1) return false;
    if (chunk.size() < kChunkSize) return false;
    // The reads must mirror the order and widths in SaveChunkData, as the stream holds no field
    // names.
    Program program;
    program.fftSize = stream.ReadU32();
    program.spectrumType = stream.ReadU32();
    program.fftWindow = stream.ReadU32();
    program.fftOverlap = stream.ReadU32();
    program.averageWindow = stream.ReadU32();
    program.flipChannelPhase = stream.ReadU8() != 0;
    program.peakHoldTime = stream.ReadF32();
    program.showPeakHold = stream.ReadU8() != 0;
    program.fill = stream.ReadU8() != 0;
    program.logScale = stream.ReadU8() != 0;
    // Reached only after every check has passed. The name stays empty, which is harmless because
    // Values does not use it.
    SetProgram(program);
    return true;
}

// Namespace-scope objects in one source file are initialized from top to bottom, so this stays
// below the ID and the Guid that CreateDescriptor uses.
const AudioFilterRegistrar sSpectrumMeterRegistrar(CreateDescriptor, CreateEffect<SpectrumMeter>);

}  // namespace zelaudiofilters::spectrummeter
