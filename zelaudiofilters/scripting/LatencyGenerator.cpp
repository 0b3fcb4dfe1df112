/*
 * Delays audio by a set number of frames and reports that number as the effect's latency. The
 * atomic latency is the shared state: parameter calls store it, the host reads it, and Process
 * compares it with the delay its line currently has. On the main thread of a running effect a
 * change builds a new line and posts it as a message, so the processing thread only swaps
 * pointers. A change from another thread is applied by Process if the line has room, and otherwise
 * by the next Resume.
 */
#include "zelaudiofilters/scripting/LatencyGenerator.h"

#include <algorithm>
#include <cmath>

#include "zelaudiofilterhost/AudioFilter.h"
#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelaudiofilters {

using zel::utility::Guid;

// The constructor and the registered descriptor both use this ID, so the effect and its
// registration carry the same one.
const WString kLatencyGeneratorID = Guid(0x2785E536, 0x6EF0, 0x4667, 0xBF, 0xBB, 0xBE, 0xE7, 0x5F, 0x5B, 0x08, 0x86).AsString();

namespace latencygenerator {
namespace {

const Guid kLatencyGeneratorGuid(0xF2425942, 0xD0DA, 0x4C59, 0x8A, 0x06, 0x6D, 0xE9, 0x71, 0xC1, 0x4A, 0xE5);
// Upper end of the latency parameter in samples, and the clamp in ToFrames. The value is exact in
// a float and fits 32 bits, which keeps the conversion to an integer defined.
constexpr float kMaxLatency = 1000000.0f;
// Room every delay line keeps beyond its delay, so that latencies set off the main thread
// (automation) up to it apply without an allocation.
constexpr std::uint32_t kReserveFrames = 96000;

std::uint32_t ToFrames(float plain)
{
    if (!(plain >= 0.0f)) return 0;  // NaN and negatives
    // The fraction is cut off: 512.9 gives 512, and 2000000 is limited to 1000000.
    return static_cast<std::uint32_t>(std::min(plain, kMaxLatency));
}

}  // namespace

// Latencies are fractions of kMaxLatency, so 0.1 stands for 100000 samples. The first entry,
// 0.000512, matches the initial 512 frames of latency_. The entry count is repeated as a literal 7
// in the preset methods.
const LatencyGenerator::Preset LatencyGenerator::kFactoryPresets[7] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", 0.000512f, 0.0f},
    {"$$$/zelaudiofilters/LatencyPresets/L1024=1024 Samples", 0.001024f, 0.0f},
    {"$$$/zelaudiofilters/LatencyPresets/L2048=2048 Samples", 0.002048f, 0.0f},
    {"$$$/zelaudiofilters/LatencyPresets/L4096=4096 Samples", 0.004096f, 0.0f},
    {"$$$/zelaudiofilters/LatencyPresets/L10000=10000 Samples", 0.01f, 0.0f},
    {"$$$/zelaudiofilters/LatencyPresets/L100000=100000 Samples", 0.1f, 0.0f},
    {"$$$/zelaudiofilters/LatencyPresets/L1000000=1000000 Samples", 1.0f, 0.0f},
};

bool SetDelayLineMessage::ExecuteOnProcessThread()
{
    // The swap leaves the old line in the message, so it is released along with the message and
    // not by this assignment on the processing thread.
    std::swap(owner_->line_, line_);
    return true;
}

LatencyGenerator::LatencyGenerator()
    : MultiChannelAudioFilterBase(kLatencyGeneratorID, Localize("$$$/zelaudiofilters/LatencyGeneratorTitle=Latency Generator"), 32)
{
    // Set before UpdateDelayLine below, which builds the first line with this channel count. The
    // order of the two infos is the parameter index: 0 for latency, 1 for the crash flag.
    channels_ = static_cast<std::uint32_t>(std::max(0, GetNumberOfOutputChannels()));
    infos_.push_back(std::make_shared<GenericParameterInfo>(Localize("$$$/zelaudiofilters/LatencyGenerator/Latency=Latency"),
                                                            L"Samples", 0, 0, 0.0f, kMaxLatency, false, false, 1, 6));
    infos_.push_back(std::make_shared<GenericParameterInfo>(
        Localize("$$$/zelaudiofilters/LatencyGenerator/CrashOnProcess=Crash on process"), L"", 3, 1, 0.0f, 1.0f, false, false, 1, 6));
    UpdateDelayLine();
}

LatencyGenerator::~LatencyGenerator() = default;

std::shared_ptr<zelaudiofilterhost::DelayLine> LatencyGenerator::MakeDelayLine(std::uint32_t channels) const
{
    const int block = GetBlockSize();
    const std::uint32_t latency = latency_.load(std::memory_order_relaxed);
    auto line = std::make_shared<zelaudiofilterhost::DelayLine>(static_cast<std::uint32_t>(block > 0 ? block : 8192), latency,
                                                                 channels);
    // A latency of 512 reserves 96000 frames, while one of 1000000 reserves the full 1000000.
    line->Reserve(std::max(latency, kReserveFrames));
    return line;
}

// Replaces line_ directly, without a message, so it must not run at the same time as Process.
void LatencyGenerator::UpdateDelayLine()
{
    line_ = MakeDelayLine(channels_);
    line_->SetDelay(latency_.load(std::memory_order_relaxed));
}

void LatencyGenerator::Resume()
{
    AudioFilter::Resume();
    // Rebuilding picks up the current block size and any latency that was too long for the
    // previous line.
    UpdateDelayLine();
    line_->Reset(true);
}

void LatencyGenerator::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    channels_ = static_cast<std::uint32_t>(count);
    UpdateDelayLine();
}

void LatencyGenerator::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags& outFlags)
{
    // The input's silence flags are not passed on, since delayed audio can still sound after the
    // input has gone silent.
    outFlags = SilenceFlags();
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    const std::size_t inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    const std::size_t outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    // Only channels present on all three sides are delayed. With 2 inputs, 6 outputs and a
    // 6-channel line this gives 2, and outputs 2 to 5 are filled with zeros.
    const std::size_t channels = std::min({inputs, outputs, static_cast<std::size_t>(line_ ? line_->GetChannelCount() : 0)});
    for (std::size_t c = channels; c < outputs; ++c) std::fill(out[c], out[c] + n, 0.0f);
    if (!line_) {
        for (std::size_t c = 0; c < channels; ++c)
            if (in[c] != out[c]) std::copy(in[c], in[c] + n, out[c]);
        return;
    }
    const std::uint32_t latency = latency_.load(std::memory_order_relaxed);
    // If the line has no room, its old delay stays in force, because growing it would allocate on
    // the processing thread.
    if (latency != line_->GetDelay() && line_->CanHoldDelay(latency)) line_->SetDelay(latency);
    // The line takes blocks of its block size; larger host blocks go through in pieces. Its
    // planes are read before the outputs are written, so in-place processing is safe.
    float* pieceIn[32];
    const std::size_t block = line_->GetBlockSize();
    // With a block size of 8192, a host block of 10000 frames is handled as 8192 and then 1808.
    for (std::size_t done = 0; done < n;) {
        const std::size_t m = std::min(block, n - done);
        // Covers all channels of the line, with null for those that have no usable input. The 32
        // slots match the channel limit given to the base class in the constructor.
        for (std::size_t c = 0; c < line_->GetChannelCount(); ++c) pieceIn[c] = c < channels ? in[c] + done : nullptr;
        line_->WriteData(pieceIn, static_cast<std::uint32_t>(m));
        float* const* delayed = line_->GetDelayedOutput(static_cast<std::uint32_t>(m));
        for (std::size_t c = 0; c < channels; ++c) std::copy(delayed[c], delayed[c] + m, out[c] + done);
        done += m;
    }
}

void LatencyGenerator::SetParameterAutomated(int index, float value)
{
    const std::uint32_t before = latency_.load(std::memory_order_relaxed);
    AudioFilter::SetParameterAutomated(index, value);
    // Compared in whole frames, so a change of value that ends on the same frame count sends no
    // notice to the host.
    if (latency_.load(std::memory_order_relaxed) != before) SendLatencyChanged();
}

void LatencyGenerator::SetParameter(int index, float value)
{
    if (index == 0) {
        // Stored before the line is built, because MakeDelayLine reads the latency from here.
        latency_.store(ToFrames(infos_[0]->FromNormalized(value)), std::memory_order_relaxed);
        if (!IsSuspended() && zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
            auto line = MakeDelayLine(static_cast<std::uint32_t>(std::max(0, GetNumberOfOutputChannels())));
            line->Reset(true);
            Post(std::make_shared<SetDelayLineMessage>(this, std::move(line)));
        }
    } else if (index == 1) {
        const float plain = infos_[1]->FromNormalized(value);
        crash_.store(plain >= 0.5f, std::memory_order_relaxed);
    }
}

float LatencyGenerator::GetParameter(int index)
{
    // Derived from the stored frame count, so the value read back can differ slightly from the one
    // that was set.
    if (index == 0) return infos_[0]->ToNormalized(static_cast<float>(latency_.load(std::memory_order_relaxed)));
    if (index == 1) return infos_[1]->ToNormalized(crash_.load(std::memory_order_relaxed) ? 1.0f : 0.0f);
    return 0.0f;
}

ParameterInfoPtr LatencyGenerator::GetParameterInfo(int index)
{
    return index >= 0 && index < kParameterCount ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString LatencyGenerator::GetParameterString(int index)
{
    // The display texts come from the effect's own infos.
    if (index < 0 || index >= kParameterCount) return {};
    return infos_[static_cast<std::size_t>(index)]->GetParameterString(GetParameter(index));
}

WString LatencyGenerator::GetFactoryPresetName(int index)
{
    return index >= 0 && index < 7 ? Localize(kFactoryPresets[index].nameKey) : WString();
}

void LatencyGenerator::SetFactoryPreset(int index)
{
    if (index < 0 || index >= 7) return;
    // Set through the automated path, so a preset that changes the latency also announces it to
    // the host.
    SetParameterAutomated(0, kFactoryPresets[index].latency);
    SetParameterAutomated(1, kFactoryPresets[index].crash);
}

namespace {
// Constructed during static initialization, pairing the descriptor with the function that creates
// the effect.
const AudioFilterRegistrar sLatencyGeneratorRegistrar(
    [] {
        return MakeDescriptor({"$$$/zelaudiofilters/LatencyGeneratorTitle=Latency Generator", 43, true, true, false, false},
                              kLatencyGeneratorID, kLatencyGeneratorGuid);
    },
    CreateEffect<LatencyGenerator>);
}  // namespace

}  // namespace latencygenerator
}  // namespace zelaudiofilters
