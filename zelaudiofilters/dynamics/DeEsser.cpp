/*
 * Connects the sibilance processor to the host: it publishes seven parameters, turns edits,
 * programs and stored presets into processor settings, and runs the audio through the processor
 * and, when enabled, the output meter. Edits on the main thread first update the UI copy of the
 * parameters; while the effect runs they then reach the processor as a message executed on the
 * processing thread, otherwise directly. Loading a preset ends in the same two entry points,
 * DoSetParameter and SetProgram. The parameter indices 0 to 6 tie together the infos, both DSP
 * switches, the program fields and the UI copy, so they have to change together.
 */
#include "zelaudiofilters/dynamics/DeEsser.h"

#include <algorithm>
#include <cstring>

#include "zelaccelerate/denormal.h"
#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters::deesser {

const zel::utility::Guid kDeEsserGuid(0x66763C89, 0xDC3B, 0x4298, 0xB7, 0x83, 0xC6, 0xC0, 0x7C, 0x92, 0x92, 0x0F);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/DeEsserTitle=DeEsser";
constexpr float kInitialRate = 44100.0f;
constexpr int kInitialBlock = 8192;
// The last field read is the four-byte mode at offset 21, so a legacy payload needs 21 + 4 = 25
// bytes.
constexpr std::size_t kLegacyPayloadBytes = 25;

// Each entry pairs a legacy name key with the key now used in kFactoryPresets. The second key is
// spelled exactly as ZEL_DEESSER_PRESET builds it there, so a change to one needs the same change
// to the other.
constexpr PresetNameMigration kMigrations[] = {
    {"$$$/zelaudiofilters/DeEsserPresets/Preset3Name_Legacy=Female Voice DeEsser#{comment}Not visible on the user "
     "interface.",
     "$$$/zelaudiofilters/DeEsserPresets/Preset3Name=High Voice DeEsser"},
    {"$$$/zelaudiofilters/DeEsserPresets/Preset4Name_Legacy=Female Voice DeSher#{comment}Not visible on the user "
     "interface.",
     "$$$/zelaudiofilters/DeEsserPresets/Preset4Name=High Voice DeSher"},
    {"$$$/zelaudiofilters/DeEsserPresets/Preset5Name_Legacy=Male Voice DeEsser#{comment}Not visible on the user "
     "interface.",
     "$$$/zelaudiofilters/DeEsserPresets/Preset5Name=Low Voice DeEsser"},
    {"$$$/zelaudiofilters/DeEsserPresets/Preset6Name_Legacy=Male Voice DeSher#{comment}Not visible on the user "
     "interface.",
     "$$$/zelaudiofilters/DeEsserPresets/Preset6Name=Low Voice DeSher"},
};

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 28, .mono = true, .stereo = true, .surround51 = true,
                           .multi = true},
                          kHalvexDeEsserID, kDeEsserGuid);
}

// Assembles the value byte by byte, lowest first, so the result depends neither on the alignment
// of p nor on the byte order of the machine. The bytes 01 02 00 00 give 1 + 2 * 256 = 513. The
// caller must have checked that four bytes are there.
std::uint32_t LoadU32(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

float LoadF32(const std::uint8_t* p)
{
    const std::uint32_t bits = LoadU32(p);
    float v;
    // The bits are copied because reading them through a float pointer would break the aliasing
    // rules.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

#define ZEL_DEESSER_PRESET(n) "$$$/zelaudiofilters/DeEsserPresets/Preset" #n "Name="
// The columns after the name are mode, threshold in dB, centre and bandwidth in Hz, and the
// sibilance switch. The band reaches half the bandwidth to each side of the centre: 4700 with 3000
// covers 3200 to 6200 Hz.
const DeEsser::Program DeEsser::kFactoryPresets[8] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", 1, -30, 5000, 3000, false},
    {ZEL_DEESSER_PRESET(1) "4410 - 6100 Hz Ducking", 0, -30, 5400, 1400, false},
    {ZEL_DEESSER_PRESET(2) "4410 - 7000 Hz DeEsser", 1, -30, 5500, 2900, false},
    {ZEL_DEESSER_PRESET(3) "High Voice DeEsser", 1, -20, 2300, 2000, false},
    {ZEL_DEESSER_PRESET(4) "High Voice DeSher", 1, -24, 5000, 5000, false},
    {ZEL_DEESSER_PRESET(5) "Low Voice DeEsser", 1, -24, 4700, 3000, false},
    {ZEL_DEESSER_PRESET(6) "Low Voice DeSher", 1, -20, 3400, 4000, false},
    {ZEL_DEESSER_PRESET(7) "Reduce High-hat bleed", 1, -30, 7700, 7500, false},
};
#undef ZEL_DEESSER_PRESET

DeEsser::DeEsser()
    : HXEffect(kHalvexDeEsserID, Localize(kTitleKey), kMaxChannels, kParameterCount, true),
      processor_(kInitialBlock, kInitialRate, 2)
{
    // The meter must exist before the calls below that use it; it starts with the same rate and
    // channel count as the processor.
    meter_.reset(new dsp::spectrummeter::SpectrumMeterDSP(kInitialRate, 2));
    AudioFilter::SetSampleRate(kInitialRate);
    processor_.SetSampleRate(kInitialRate);
    meter_->SetSampleRate(kInitialRate);
    SetupParameterInfos();
    AudioFilter::SetBlockSize(kInitialBlock);
    processor_.SetMaxProcessingBlockSize(kInitialBlock);
    ZeroUIParameters();
    SynchronizeUIParameters();
    RegisterPresetNameMigrations(kMigrations);
}

DeEsser::~DeEsser()
{
    meter_.reset();
}

void DeEsser::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    // A parameter's index is the number of infos already in the list, so the order of the calls
    // below fixes the numbering: Threshold is 0, Bandwidth 4. Moving a call would shift the
    // indices away from the switches in SetDSPParameter and GetDSPParameter.
    auto generic = [&](const char* key, const wchar_t* unit, int unitCode, float lo, float hi, bool automatable) {
        infos.push_back(std::make_shared<GenericParameterInfo>(Localize(key), WString(unit), unitCode,
                                                               static_cast<int>(infos.size()), lo, hi, automatable,
                                                               false, 1, 6));
    };
    generic("$$$/zelaudiofilters/DeEsser/Threshold=Threshold", L"dB", 2, -80.0f, 0.0f, true);
    generic("$$$/zelaudiofilters/DeEsser/Attack=Attack", L"ms", 5, 0.1f, 500.0f, false);
    generic("$$$/zelaudiofilters/DeEsser/Release=Release", L"ms", 5, 10.0f, 500.0f, false);
    generic("$$$/zelaudiofilters/DeEsser/CenterFrequency=Center Frequency", L"Hz", 1, 500.0f, 12000.0f, true);
    generic("$$$/zelaudiofilters/DeEsser/Bandwidth=Bandwidth", L"Hz", 1, 100.0f, 7500.0f, true);
    generic("$$$/zelaudiofilters/DeEsser/OutputSibilanceOnly=Output Sibilance Only", L"", 3, 0.0f, 1.0f, true);
    EnumParameterInfo::Entries modes;
    modes[0] = Localize("$$$/zelaudiofilters/DeEsser/Mode/BroadBand=Broadband");
    modes[1] = Localize("$$$/zelaudiofilters/DeEsser/Mode/MultiBand=Multiband");
    // Pushed last, so Mode has index 6. Its entry numbers match the processor's reading of the
    // mode: 0 is broadband, 1 multiband.
    infos.push_back(
        std::make_shared<EnumParameterInfo>(Localize("$$$/zelaudiofilters/DeEsser/Mode=Mode"), WString(), modes, true));
    SwapParameterInfos(infos);
}

void DeEsser::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    processor_.SetSampleRate(rate);
    meter_->SetSampleRate(rate);
}

void DeEsser::SetBlockSize(int frames)
{
    AudioFilter::SetBlockSize(frames);
    processor_.SetMaxProcessingBlockSize(frames);
}

void DeEsser::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    // The count is read back from the base class, which is therefore told first. Processor and
    // meter get the same number, because the meter reads the planes that the processor writes.
    const auto channels = static_cast<int>(std::min<std::size_t>(GetNumChannels(), ProcessorPlanes::kMaxChannels));
    processor_.SetChannelCount(static_cast<std::uint32_t>(channels));
    meter_->SetChannelCount(channels);
}

void DeEsser::Resume()
{
    AudioFilter::Resume();
    // Clears the delay rings, envelope and gain, so that no signal from before the pause is
    // replayed.
    processor_.Reset();
    meter_->Reset();
}

// The output carries the delayed signal of earlier blocks, so no output channel is reported
// silent. Decaying filter tails are flushed rather than left subnormal.
void DeEsser::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    const accelerate::ScopedNoDenormals noDenormals;
    // Read once per call, so a switch made on another thread takes effect with the next call and
    // not in the middle of this one.
    const bool metering = GetMeterActive();
    planes_.Process(processor_.GetChannelCount(), in, out, frames, GetNumberOfInputChannels(),
                    GetNumberOfOutputChannels(), [&](const float* const* i, float* const* o, int n) {
                        // The processor answers with a copy of the input flags, which does not
                        // describe its delayed output, so the answer is dropped.
                        SilenceFlags unused;
                        processor_.Process(i, o, static_cast<std::uint32_t>(n), inFlags, unused);
                        // The meter runs after the processor and on its output planes. It gets
                        // empty flags, since a silent input can still come with a sounding output.
                        if (metering) meter_->Process(o, n, SilenceFlags());
                    });
    outFlags = SilenceFlags();
}

// Writes straight to the processor and leaves the UI copy alone. The switch counts as on from 0.5,
// and an unknown index is ignored.
void DeEsser::SetDSPParameter(int index, float value)
{
    switch (index) {
    case 0: processor_.SetThreshold(value); break;
    case 1: processor_.SetAttack(value); break;
    case 2: processor_.SetRelease(value); break;
    case 3: processor_.SetCenterFrequency(value); break;
    case 4: processor_.SetBandwidth(value); break;
    case 5: processor_.SetOutputSibilanceOnly(value >= 0.5f); break;
    case 6: processor_.SetMode(TruncateToUnsigned(value)); break;
    default: break;
    }
}

// Reads the processor's own values, which can trail the UI copy while a posted message has not run
// yet.
float DeEsser::GetDSPParameter(int index)
{
    switch (index) {
    case 0: return processor_.GetThreshold();
    case 1: return processor_.GetAttack();
    case 2: return processor_.GetRelease();
    case 3: return processor_.GetCenterFrequency();
    case 4: return processor_.GetBandwidth();
    case 5: return processor_.GetOutputSibilanceOnly() ? 1.0f : 0.0f;
    case 6: return static_cast<float>(processor_.GetMode());
    default: return 0.0f;
    }
}

bool DeEsser::PostState(std::uint32_t mode, float threshold, float centerFrequency, float bandwidth,
                        bool outputSibilanceOnly)
{
    // The message needs shared ownership of the effect. When no shared pointer owns it, lock
    // yields null and the caller has to apply the state itself.
    auto self = std::static_pointer_cast<DeEsser>(weak_from_this().lock());
    if (!self) return false;
    // Both times come from the UI copy, so a caller that changes either must store it there before
    // posting.
    const float attack = GetUIParameter(1), release = GetUIParameter(2);
    Post(std::make_shared<SetStateMessage>(std::move(self), mode, threshold, centerFrequency, bandwidth,
                                           outputSibilanceOnly, attack, release));
    return true;
}

void DeEsser::DoSetParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount) return;
    if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        // The UI copy is written before the post, because the message is built from it and not
        // from index and value. Moving the threshold to -20 thus sends -20 together with the other
        // six values as they stand.
        SetUIParameter(index, value);
        if (!IsSuspended() && PostState(TruncateToUnsigned(GetUIParameter(6)), GetUIParameter(0), GetUIParameter(3),
                                        GetUIParameter(4), GetUIParameter(5) >= 0.5f))
            return;
    }
    // Reached when the effect is suspended, when posting failed, or on any other thread; in the
    // last case the UI copy keeps its old value.
    SetDSPParameter(index, value);
}

void DeEsser::SetProgram(const Program& program)
{
    if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        SetUIParameter(6, static_cast<float>(program.mode));
        SetUIParameter(0, program.threshold);
        SetUIParameter(3, program.centerFrequency);
        SetUIParameter(4, program.bandwidth);
        SetUIParameter(5, program.outputSibilanceOnly ? 1.0f : 0.0f);
        if (!IsSuspended() && PostState(program.mode, program.threshold, program.centerFrequency, program.bandwidth,
                                        program.outputSibilanceOnly))
            return;
    }
    // One SetState call retunes the crossover once, where separate setters would do so for centre
    // and bandwidth in turn.
    processor_.SetState(program.mode, program.threshold, program.centerFrequency, program.bandwidth,
                        program.outputSibilanceOnly);
}

void DeEsser::SetDSPState(std::uint32_t mode, float threshold, float centerFrequency, float bandwidth,
                          bool outputSibilanceOnly)
{
    processor_.SetState(mode, threshold, centerFrequency, bandwidth, outputSibilanceOnly);
}

// Reading restarts the processor's minimum at 1, so two readers would each miss reductions that
// the other has fetched.
float DeEsser::GetGainReduction()
{
    float g = 1.0f;
    processor_.GetGainReduction(g);
    return g;
}

bool DeEsser::SaveChunkData(PresetData& data) const
{
    // DoGetParameter is called through a non-const reference here, hence the cast in a const
    // method.
    auto& self = const_cast<DeEsser&>(*this);
    SaveParameterRowChunk(data, Row(), kParameterCount, kParameterCount, kCurrentPresetVersion,
                          [&](int i) { return self.DoGetParameter(i); });
    return true;
}

bool DeEsser::LoadChunkData(const PresetData& data)
{
    // Restored rows go through DoSetParameter, so the UI copy and the processor both follow under
    // its thread rule. The legacy layout has its own reader, and the last handler declines by
    // answering false.
    return LoadParameterRowChunk(
        data, Row(), kParameterCount, kParameterCount, kPresetMagic, [this](int i, float v) { DoSetParameter(i, v); },
        [this](const zel::Vector<std::uint8_t>& payload, std::size_t offset) {
            return DoLoadLegacyChunkData(payload, offset);
        },
        [](const zel::Vector<std::uint8_t>&) { return false; });
}

// Threshold, 8 unread bytes, centre, bandwidth, the switch byte and an unaligned mode word.
bool DeEsser::DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset)
{
    // The length is checked before any byte is read, since the loads below check no bounds. On
    // failure no setting has been touched.
    if (!LegacyPayloadHolds(payload, offset, kLegacyPayloadBytes)) return false;
    const std::uint8_t* p = payload.data() + offset;
    Program program;
    program.nameKey.clear();
    program.threshold = LoadF32(p);
    program.centerFrequency = LoadF32(p + 12);
    program.bandwidth = LoadF32(p + 16);
    program.outputSibilanceOnly = p[20] != 0;
    // Offset 21 is not a multiple of four, which LoadU32 allows. The number is passed on as
    // stored: the processor takes 0 as broadband and every other value as multiband.
    program.mode = LoadU32(p + 21);
    SetProgram(program);
    return true;
}

DeEsser::SetStateMessage::SetStateMessage(std::shared_ptr<DeEsser> owner, std::uint32_t mode, float threshold,
                                          float centerFrequency, float bandwidth, bool outputSibilanceOnly,
                                          float attack, float release)
    : owner_(std::move(owner)),
      mode_(mode),
      threshold_(threshold),
      centerFrequency_(centerFrequency),
      bandwidth_(bandwidth),
      outputSibilanceOnly_(outputSibilanceOnly),
      attack_(attack),
      release_(release)
{
    // The message counts as pending from its creation, before it is queued. The member is used
    // because the parameter has already been moved from.
    owner_->IncSetDSPStatePending();
}

DeEsser::SetStateMessage::~SetStateMessage() = default;

bool DeEsser::SetStateMessage::ExecuteOnProcessThread()
{
    owner_->processor_.SetState(mode_, threshold_, centerFrequency_, bandwidth_, outputSibilanceOnly_);
    owner_->processor_.SetAttack(attack_);
    owner_->processor_.SetRelease(release_);
    // The count drops last, once every setting has been applied, so it does not reach zero while
    // this state is only half in place.
    owner_->DecSetDSPStatePending();
    return true;
}

namespace {
// Constructed during static initialisation, so registration needs no call from elsewhere. Objects
// of one source file are initialised in order of definition, which puts the GUID above first.
const AudioFilterRegistrar sDeEsserRegistrar(CreateDescriptor, CreateEffect<DeEsser>);
}  // namespace

}  // namespace zelaudiofilters::deesser
