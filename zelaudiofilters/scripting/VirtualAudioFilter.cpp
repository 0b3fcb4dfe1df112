#include "zelaudiofilters/scripting/VirtualAudioFilter.h"

#include <algorithm>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelaudiofilters/scripting/VirtualAudioFilterEvents.h"
#include "zelcore/filesupport.h"
#include "zelscripting/ScriptEvents.h"

namespace zelaudiofilters {

using zel::utility::Guid;
using zelaudiofile::WaveFile;

const WString kVirtualAudioFilterName = L"Virtual Audio Filter";
const WString kVirtualAudioFilterID = Guid(0x7609BD1C, 0xF56D, 0x47C4, 0x95, 0x75, 0xE0, 0xA5, 0xC9, 0x7D, 0x4F, 0x76).AsString();

namespace {
const Guid kVirtualAudioFilterGuid(0x1D019FFD, 0xEEC0, 0x4898, 0xB3, 0x3E, 0x30, 0x29, 0xCE, 0x82, 0xED, 0x2F);
constexpr std::size_t kBlockFrames = scripting::kOfflineBlockFrames;

void Announce(const char* type)
{
    zelscripting::QueueEventRoot(scripting::kVirtualAudioFilterEventClass, type);
}
}  // namespace

VirtualAudioFilter::VirtualAudioFilter() : MultiChannelAudioFilterBase(kVirtualAudioFilterID, kVirtualAudioFilterName, 2)
{
    outputChannels_ = static_cast<std::uint32_t>(std::max(0, GetNumberOfOutputChannels()));
    Announce(scripting::EVENT_CONSTRUCTED);
}

VirtualAudioFilter::~VirtualAudioFilter()
{
    Announce(scripting::EVENT_DESTROYED);
    line_.reset();
    // A recording still bound is finalised, so that it stays a readable file.
    CloseOutputFile();
    input_ = {};
}

void VirtualAudioFilter::SetSampleRate(float rate)
{
    if (rate != GetSampleRate()) AudioFilter::SetSampleRate(rate);
}

const AudioBusDescription* VirtualAudioFilter::MainBus(bool output) const
{
    const auto& buses = output ? GetOutputBuses() : GetInputBuses();
    for (auto it = buses.rbegin(); it != buses.rend(); ++it)
        if (it->GetType() == AudioBusDescription::kMain) return &*it;
    return nullptr;
}

void VirtualAudioFilter::Suspend()
{
    AudioFilter::Suspend();
    Announce(scripting::EVENT_SUSPENDED);
}

void VirtualAudioFilter::Resume()
{
    AudioFilter::Resume();
    UpdateDelayLine();
    line_->Reset(true);
    const std::size_t widest = std::max<std::size_t>({outputChannels_, input_.file ? static_cast<std::size_t>(input_.file->GetChannelCount()) : 0,
                                                      recordedChannels_});
    if (block_.GetNumChannels() != widest) block_ = dsp::AudioBuffer(widest, kBlockFrames);
    Announce(scripting::EVENT_RESUMED);
}

void VirtualAudioFilter::UpdateDelayLine()
{
    const int block = GetBlockSize();
    line_ = std::make_shared<zelaudiofilterhost::DelayLine>(
        static_cast<std::uint32_t>(std::clamp<int>(block, 1, static_cast<int>(kBlockFrames))), latency_.load(std::memory_order_relaxed),
        outputChannels_);
}

bool VirtualAudioFilter::SetInputFile(const WString& path)
{
    if (!IsSuspended()) return false;
    input_ = {};
    if (!zel::filesupport::FileUtils::FileOrDirExists(path)) return false;
    if (recording_ && scripting::IsSameFile(path, recordingPath_)) return false;
    WaveFile::OpenStatus status;
    std::shared_ptr<WaveFile> file(WaveFile::Open(path, &status, false).release());
    const AudioBusDescription* bus = MainBus(true);
    if (!file || !bus || file->GetChannelCount() != bus->GetChannelCount()) return false;
    input_.file = std::move(file);
    input_.path = path;
    input_.position = 0;
    input_.scratch.assign(kBlockFrames * static_cast<std::size_t>(input_.file->GetChannelCount()) *
                              static_cast<std::size_t>(std::max(1, input_.file->GetBytesPerSample())),
                          0);
    return true;
}

bool VirtualAudioFilter::ResetInputFile()
{
    if (!IsSuspended()) return false;
    input_ = {};
    return true;
}

bool VirtualAudioFilter::CloseOutputFile()
{
    if (!recording_) return true;
    bool closed = true;
    try {
        recording_->Commit();
    } catch (const std::exception& e) {
        outputError_ = e.what();
        closed = false;
    }
    recording_.reset();
    recordingPath_.clear();
    recordedChannels_ = 0;
    return closed;
}

bool VirtualAudioFilter::SetOutputFile(const WString& path)
{
    if (!IsSuspended()) return false;
    outputError_.clear();
    CloseOutputFile();
    const std::string name = zel::string::UTF16to8(path);
    // Recording over the file being played would destroy it while it is read.
    if (input_.file && scripting::IsSameFile(path, input_.path)) {
        outputError_ = name + ": the recording would overwrite the input file";
        return false;
    }
    const AudioBusDescription* bus = MainBus(false);
    const float rate = GetSampleRate();
    // The header needs the rate the audio is recorded at; a file without one is not valid.
    if (!bus || !(rate >= 1.0f) || rate > 4294967295.0f) {
        outputError_ = name + ": no sample rate is known yet, so no valid recording can be made";
        return false;
    }
    try {
        scripting::OutputFormat format;
        const auto target = scripting::ResolveOutputTarget(name, format, true);
        scripting::OutputSpec wanted;
        wanted.rate = static_cast<std::uint32_t>(rate);
        wanted.channels = static_cast<std::size_t>(std::max(0, bus->GetChannelCount()));
        wanted.layout = bus->GetLayout();
        wanted.extensible = wanted.channels > 2;
        wanted.format = format;
        recording_ = std::make_shared<scripting::OfflineOutputFile>(target, wanted);
    } catch (const std::exception& e) {
        outputError_ = e.what();
        return false;
    }
    recordingPath_ = path;
    recordedChannels_ = static_cast<std::size_t>(std::max(0, bus->GetChannelCount()));
    recorded_ = 0;
    return true;
}

bool VirtualAudioFilter::ResetOutputFile()
{
    if (!IsSuspended()) return false;
    return CloseOutputFile();
}

bool VirtualAudioFilter::SetLatency(std::uint32_t frames)
{
    if (!IsSuspended()) return false;
    latency_.store(frames, std::memory_order_relaxed);
    return true;
}

void VirtualAudioFilter::WriteSamplesToOutputFile(float** in, std::size_t offset, std::size_t frames)
{
    const std::size_t channels = recordedChannels_;
    const std::size_t available = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    if (channels > block_.GetNumChannels()) return;
    for (std::size_t c = 0; c < channels; ++c) {
        float* plane = block_.GetChannel(c);
        if (c < available && in[c]) std::copy(in[c] + offset, in[c] + offset + frames, plane);
        else std::fill(plane, plane + frames, 0.0f);
    }
    const dsp::AudioSubBuffer view(block_, 0, frames);
    if (recording_->Write(recorded_, static_cast<std::int64_t>(frames), view)) recorded_ += static_cast<std::int64_t>(frames);
}

void VirtualAudioFilter::CopySamplesFromInputFile(float** out, std::size_t offset, std::size_t frames)
{
    const std::size_t channels = static_cast<std::size_t>(input_.file->GetChannelCount());
    const std::size_t outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    if (channels > block_.GetNumChannels()) return;
    const auto clear = [&] {
        for (std::size_t c = 0; c < channels; ++c) std::fill(block_.GetChannel(c), block_.GetChannel(c) + frames, 0.0f);
    };
    clear();
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(frames), input_.file->GetSampleCount() - input_.position);
    if (n > 0) {
        // A failed read plays silence and does not advance.
        if (scripting::ReadWaveFileSamples(input_.file, input_.position, n, input_.scratch, block_)) input_.position += n;
        else clear();
    }
    for (std::size_t c = 0; c < std::min(channels, outputs); ++c)
        std::copy(block_.GetChannel(c), block_.GetChannel(c) + frames, out[c] + offset);
}

void VirtualAudioFilter::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    if (frames <= 0) return;
    const std::size_t total = static_cast<std::size_t>(frames);
    const std::size_t outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    const std::size_t inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    if (!line_) {
        for (std::size_t c = 0; c < outputs; ++c) std::fill(out[c], out[c] + total, 0.0f);
        return;
    }
    const std::size_t block = std::min<std::size_t>(line_->GetBlockSize(), kBlockFrames);
    float* pieceIn[2] = {nullptr, nullptr};
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(block, total - done);
        if (recording_) WriteSamplesToOutputFile(in, done, n);
        if (!input_.file) {
            const std::size_t channels = std::min<std::size_t>(line_->GetChannelCount(), 2);
            for (std::size_t c = 0; c < channels; ++c) pieceIn[c] = c < inputs ? in[c] + done : nullptr;
            line_->WriteData(pieceIn, static_cast<std::uint32_t>(n));
            float* const* delayed = line_->GetDelayedOutput(static_cast<std::uint32_t>(n));
            for (std::size_t c = 0; c < outputs; ++c) {
                if (c < channels) std::copy(delayed[c], delayed[c] + n, out[c] + done);
                else std::fill(out[c] + done, out[c] + done + n, 0.0f);
            }
        } else {
            for (std::size_t c = 0; c < outputs; ++c) std::fill(out[c] + done, out[c] + done + n, 0.0f);
            CopySamplesFromInputFile(out, done, n);
        }
        done += n;
    }
}

namespace {
const AudioFilterRegistrar sVirtualAudioFilterRegistrar(
    [] {
        auto descriptor = std::make_shared<AudioFilterDescriptor>(kVirtualAudioFilterName, 1, 43, kVirtualAudioFilterID,
                                                                  kVirtualAudioFilterGuid, false, 0, false, 0);
        descriptor->SetSupportsStereo(true);
        return descriptor;
    },
    CreateEffect<VirtualAudioFilter>);
}  // namespace

}  // namespace zelaudiofilters
