/*
 * Balances a stereo pair by turning one side down, driven by one normalised value whose centre is
 * 0.5. SetParameter stores that value in an atomic; Process loads it once per block, derives the
 * two gains only when it has moved, then copies or scales each side. A change therefore lands at a
 * block boundary, without a ramp. The cached value and the gains are touched by Process alone, so
 * they need no atomics.
 */
#include "zelaudiofilters/channel/AudioBalance.h"

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/channel/SimpleFilterSupport.h"
#include "zelaudiofilters/framework/DisplayParameterInfo.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {
using namespace simplefilter;

const zel::utility::ImmutableString kAudioBalanceID =
    zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Audio Balance");

namespace {

const zel::utility::Guid kAudioBalanceGuid(0xCB4752CB, 0x2074, 0x4478, 0x87, 0xB3, 0x35, 0x07, 0x4E, 0x68, 0x64, 0xBD);

const WString& Title()
{
    static const WString title = Localize("$$$/zelaudiofilters/filters/orvane/AudioBalance/Balance=Balance");
    return title;
}

const OrvaneAudioFilterPresets kFactoryPresets = {{{0.5f}, kOrvaneDefaultPresetKey}};

[[maybe_unused]] const bool sLegacyIDs = AddLegacyIDs(kAudioBalanceID, {L"Internal Balance"});

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeOrvaneDescriptor(Title(), kAudioBalanceID, kAudioBalanceGuid,
                                {.secondFlag = true, .mono = false, .stereo = true, .surround51 = false, .multi = false});
}

}  // namespace

AudioBalance::AudioBalance() : OrvaneAudioFilterBase(kAudioBalanceID, Title(), 2, kFactoryPresets)
{
    // Clearing first leaves exactly one stereo input and one stereo output, whatever buses the
    // base constructor set up.
    ClearBusConfiguration();
    AddInputBus(AudioBusDescription::CreateStereo(L"Stereo In", AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription::CreateStereo(L"Stereo Out", AudioBusDescription::kMain));
    SetupParameterInfos();
}

AudioBalance::~AudioBalance() = default;

void AudioBalance::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    // A normalised 0.5 shows as 200 * 0.5 - 100 = 0, the centre, and 0.25 shows as -50.
    infos.push_back(std::make_shared<LinearParameterInfo>(Title(), WString(), 200.0f, -100.0f, 0, -100.0f, 100.0f, 1.0f, 5));
    infos_.swap(infos);
}

void AudioBalance::RequestBusConfiguration(const BusList&, const BusList&) {}
void AudioBalance::RequestIOConfiguration(const LayoutList&, const LayoutList&) {}

int AudioBalance::GetParameterCount()
{
    return 1;
}

void AudioBalance::SetParameter(int index, float value)
{
    if (index == 0) StoreParameter(balance_, value);
}

float AudioBalance::GetParameter(int index)
{
    return index == 0 ? Load(balance_) : 0.0f;
}

ParameterInfoPtr AudioBalance::GetParameterInfo(int index)
{
    return IsIndexBelow(index, infos_.size()) ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString AudioBalance::GetParameterString(int index)
{
    return FormatParameterValue(GetParameterInfo(index), GetParameter(index));
}

bool AudioBalance::LoadParams(const PresetData& data)
{
    const bool result = AudioFilter::LoadParams(data);
    SendPresetChanged();
    return result;
}

void AudioBalance::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    const float n = Load(balance_);
    // cached_ starts at -1, outside the 0 to 1 range, so the first block derives the gains for a
    // value in range.
    if (cached_ != n) {
        cached_ = n;
        // The branches meet at the centre with both gains at 1. Example: 0.25 keeps left at 1 and
        // gives right 0.5; 0.75 gives left 0.25 + 0.25 = 0.5 and keeps right at 1.
        if (0.5f > n) {
            leftGain_ = 1.0f;
            rightGain_ = n + n;
        } else {
            leftGain_ = (1.0f - n) + (1.0f - n);
            rightGain_ = 1.0f;
        }
    }
    if (frames <= 0) return;
    const auto count = static_cast<std::size_t>(frames);
    const std::size_t channels = ChannelsToProcess(TargetChannelCount());
    if (channels >= 2) {
        const float gains[2] = {leftGain_, rightGain_};
        for (std::size_t c = 0; c < 2; ++c) {
            // The exact comparison works because the favoured side is assigned the literal 1.0f,
            // so it is copied and not multiplied.
            if (gains[c] == 1.0f)
                accelerate::Copy(count, in[c], out[c]);
            else
                accelerate::MulConstant(count, in[c], out[c], gains[c]);
        }
    } else if (channels == 1) {
        // A single channel has no opposite side, so the balance has no effect on it.
        accelerate::Copy(count, in[0], out[0]);
    }
}

namespace {
const AudioFilterRegistrar sAudioBalanceRegistrar(CreateDescriptor, CreateEffect<AudioBalance>);
}  // namespace

}  // namespace zelaudiofilters
