/*
 * Provides the host-facing side of an offline speech filter: registration, a two-entry model
 * choice, bus setup and the transfer of mono audio. Audio moves through two callbacks set from
 * outside; ReadBuffer and WriteBuffer cut long requests into pieces and handle the edges, and both
 * do nothing until their callback is set. The model choice and the processed length are atomics,
 * so they can be read while another thread writes them.
 */
#include "zelaudiofilters/enhancespeech/EnhanceSpeech.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "zelaudiofilterhost/Registration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelaudiofilters/framework/ParameterInfos.h"
#include "zelcore/exceptions.h"
#include "zelcore/strings.h"
#include "zelmediatypes/channellayout.h"

namespace zelaudiofilters {

const WString kEnhanceSpeechID =
    zel::utility::Guid(0x9D9D83E3, 0xDD1A, 0x4553, 0xAB, 0x2C, 0x67, 0xA4, 0xF3, 0xE7, 0x58, 0x82).AsString();

namespace enhancespeech {

const zel::utility::Guid kEnhanceSpeechGuid(0x22D553E7, 0x791F, 0x4412, 0x8C, 0xDA, 0xA0, 0xB8, 0x1D, 0x9C, 0x24, 0x51);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/EnhanceSpeechTitle=Enhance Speech";

std::shared_ptr<zelaudiofilterhost::AudioFilterDescriptor> CreateDescriptor()
{
    auto d = std::make_shared<zelaudiofilterhost::AudioFilterDescriptor>(Localize(kTitleKey), 1, 37, kEnhanceSpeechID,
                                                                         kEnhanceSpeechGuid, false, 0, true, 1);
    d->SetSupportsMono(true);
    d->SetSupportsStereo(true);
    d->SetSupports51(false);
    d->SetSupportsMulti(false);
    return d;
}

std::shared_ptr<zelaudiofilterhost::AudioFilter> CreateFilter(const WString&)
{
    return std::make_shared<EnhanceSpeech>();
}

const zelaudiofilterhost::AudioFilterRegistrar sEnhanceSpeechRegistrar(CreateDescriptor, CreateFilter);

// The chain is mono: the callbacks always get one plane.
constexpr std::size_t kChainChannels = 1;
// 2^30 fits in the int that the callbacks take. A request of 1610612736 frames, for example, goes
// out as 1073741824 and then 536870912.
constexpr std::int64_t kMaxCallbackFrames = 1 << 30;

}  // namespace

EnhanceSpeech::EnhanceSpeech()
    : OfflineAudioFilter(kEnhanceSpeechID, Localize(kTitleKey)),
      runMutex_(std::make_shared<zel::threads::RecursiveMutex>(nullptr))
{
    SetupParameterInfos();
}

EnhanceSpeech::~EnhanceSpeech() = default;

void EnhanceSpeech::SetupParameterInfos()
{
    // The keys 0 and 1 are the values kept in modelIndex_. SetParameter clamps to the same two, so
    // a third entry could not be selected until that clamp is widened as well.
    EnumParameterInfo::Entries entries;
    entries[0] = Localize("$$$/zelaudiofilters/EnhanceSpeech/ModelVersionV1=Version 1");
    entries[1] = Localize("$$$/zelaudiofilters/EnhanceSpeech/ModelVersionV1_1=Version 1.1");
    parameterInfos_[kModelIndex] = std::make_shared<EnumParameterInfo>(
        Localize("$$$/zelaudiofilters/EnhanceSpeech/ModelIndex=Model"), WString(), entries, false);
    parameterInfos_[kModelCount] = std::make_shared<zelaudiofilterhost::GenericParameterInfo>(
        Localize("$$$/zelaudiofilters/EnhanceSpeech/ModelCount=Number of models"), WString(), 0, 1, 0.0f, 499.0f, false,
        false, 1, 6);
}

void EnhanceSpeech::SetSampleRate(float rate)
{
    // Setting the rate already in use skips the base class, so repeated calls cause no work there.
    if (rate != GetSampleRate()) OfflineAudioFilter::SetSampleRate(rate);
}

bool EnhanceSpeech::IsOfflineProcess()
{
    return true;
}

std::int64_t EnhanceSpeech::GetProcessedDuration()
{
    return processedLength_.load(std::memory_order_relaxed);
}

double EnhanceSpeech::GetProcessedPosition(double position)
{
    // Position in and position out are the same, here and in GetOriginalPosition: the filter maps
    // time one to one.
    return position;
}

double EnhanceSpeech::GetOriginalPosition(double position)
{
    return position;
}

int EnhanceSpeech::GetMaxOutputBlockSize(int)
{
    return 0;
}

void EnhanceSpeech::Resume()
{
    OfflineAudioFilter::Resume();
}

int EnhanceSpeech::GetParameterCount()
{
    return 2;
}

void EnhanceSpeech::SetParameter(int index, float value)
{
    // The model is the one parameter that can be set; a write to the model count is ignored
    // without an error.
    if (index != kModelIndex) return;
    const auto it = parameterInfos_.find(kModelIndex);
    if (it == parameterInfos_.end() || !it->second) return;
    // The info turns the normalised value into an entry number. A plain value of 0.7 stores 0, and
    // 1 or more stores 1. The finite test has to come before the cast, since converting NaN to an
    // integer is undefined; a value that is not finite stores 0.
    const float plain = it->second->FromNormalized(value);
    // Truncation towards zero, as the stored index is an entry number; values that are not
    // finite or lie outside the entries select the nearest end.
    modelIndex_.store(std::isfinite(plain) ? static_cast<std::int32_t>(std::clamp(plain, 0.0f, 1.0f)) : 0,
                      std::memory_order_relaxed);
}

float EnhanceSpeech::GetParameter(int index)
{
    // Tested before the cast, which would turn a negative index into a huge key.
    if (index < 0) return 0.0f;
    const auto it = parameterInfos_.find(static_cast<std::size_t>(index));
    if (it == parameterInfos_.end() || !it->second) return 0.0f;
    if (index == kModelIndex) return it->second->ToNormalized(static_cast<float>(modelIndex_.load(std::memory_order_relaxed)));
    if (index == kModelCount) return it->second->ToNormalized(static_cast<float>(modelCount_));
    return 0.0f;
}

std::shared_ptr<zelaudiofilterhost::AudioFilterParameterInfo> EnhanceSpeech::GetParameterInfo(int index)
{
    // A negative index becomes a very large key that is not in the map, so it gives null like any
    // other unknown index, and GetParameterString then returns an empty string.
    const auto it = parameterInfos_.find(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(index)));
    return it == parameterInfos_.end() ? nullptr : it->second;
}

WString EnhanceSpeech::GetParameterString(int index)
{
    const auto info = GetParameterInfo(index);
    return info ? info->GetParameterString(GetParameter(index)) : WString();
}

std::shared_ptr<zelaudiofilterhost::AudioFilter> EnhanceSpeech::Clone()
{
    std::shared_ptr<zelaudiofilterhost::AudioFilter> copy = OfflineAudioFilter::Clone();
    // The base class makes the copy; if it is of another type, it is returned without the
    // selection values.
    auto* speech = dynamic_cast<EnhanceSpeech*>(copy.get());
    if (!speech) return copy;
    // The copy's current offset starts at the left edge of the selection, not at this filter's own
    // current offset.
    speech->SetCurrentOffset(GetSelectionLeft());
    speech->SetSelectionLeft(GetSelectionLeft());
    speech->SetCurrentDuration(GetCurrentDuration());
    return copy;
}

void EnhanceSpeech::RequestIOConfiguration(const zelaudiofilterhost::LayoutList& inputs,
                                           const zelaudiofilterhost::LayoutList& outputs)
{
    // Checked before anything is cleared, so a refused request leaves the buses as they were. One
    // bus on each side with equal channel counts is accepted, and the result is one mono input and
    // one mono output whatever that count was.
    if (inputs.size() != 1 || outputs.size() != 1 || inputs[0].size() != outputs[0].size()) return;
    ClearBusConfiguration();
    AddInputBus(zelmediatypes::AudioBusDescription(zel::string::AsciiToUTF16("Mono In"), zelmediatypes::CreateMonoChannelLayout(), 0));
    AddOutputBus(
        zelmediatypes::AudioBusDescription(zel::string::AsciiToUTF16("Mono Out"), zelmediatypes::CreateMonoChannelLayout(), 0));
}

void EnhanceSpeech::SetReadAudioFunction(const ReadAudioFunction& read)
{
    read_ = read;
}

void EnhanceSpeech::SetWriteAudioFunction(const WriteAudioFunction& write)
{
    write_ = write;
}

void EnhanceSpeech::ReadBuffer(float* const* channels, std::int64_t position, std::int64_t frames) const
{
    if (!read_ || !channels || frames <= 0) return;
    // Frames before position 0 are filled with silence and never requested. With position -100 and
    // 256 frames, the first 100 are zeros and the callback is asked for 156 frames at position 0.
    // If the whole range lies before 0, the loop below does not run.
    const std::int64_t z = position < 0 ? std::min(frames, -position) : 0;
    for (std::size_t c = 0; c < kChainChannels; ++c) std::fill(channels[c], channels[c] + z, 0.0f);
    // The callback takes an int count: longer requests go in pieces.
    for (std::int64_t done = z; done < frames;) {
        const std::int64_t n = std::min<std::int64_t>(frames - done, kMaxCallbackFrames);
        // The callback has no argument for an offset into the buffer, so each piece gets plane
        // pointers already moved forward by the frames done.
        float* shifted[kChainChannels];
        for (std::size_t c = 0; c < kChainChannels; ++c) shifted[c] = channels[c] + done;
        read_(shifted, kChainChannels, position + done, static_cast<int>(n));
        done += n;
    }
}

void EnhanceSpeech::WriteBuffer(const float* const* channels, std::int64_t frames) const
{
    if (!write_ || !channels || frames < 1) return;
    std::int64_t done = 0;
    while (done < frames) {
        // Here the planes stay at their start and the offset is passed along instead. The callback
        // may take fewer frames than offered: if it takes 600 of 1000, the next call offers 400 at
        // offset 600.
        const int k = write_(channels, kChainChannels, done,
                             static_cast<int>(std::min<std::int64_t>(frames - done, kMaxCallbackFrames)));
        // Without this a callback that takes nothing would keep the loop running forever.
        if (k <= 0)
            throw zel::zel_exception("Enhance Speech: the write callback took none of " + std::to_string(frames - done) +
                                         " frames",
                                     zel::result::kUnknownError);
        // The cap keeps the offset from passing the end if the callback reports more frames than
        // remain.
        done += std::min<std::int64_t>(k, frames - done);
    }
}

}  // namespace enhancespeech
}  // namespace zelaudiofilters
