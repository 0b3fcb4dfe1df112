/*
 * Hands each block of B-format audio, with the current head orientation, to the rotation processor
 * and registers the effect with the host. Construction sets the sample rate and block size,
 * creates the processor, installs the angle parameters and synchronizes the user-interface values
 * last.
 */
#include "zelaudiofilters/spatial/AmbiPanner.h"

#include <algorithm>

#include "zelaudiofilterhost/AudioFilter.h"
#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelaudiofilters {

using zel::utility::Guid;

// The string form identifies the effect to the base class and the descriptor; the second GUID
// below goes to the descriptor alone.
const WString kAmbisonicsPannerID = Guid(0x11CA753D, 0x9253, 0x48EC, 0xBA, 0x09, 0x93, 0xE0, 0x04, 0xEC, 0x29, 0x3B).AsString();

namespace ambisonics::panner {
namespace {

const Guid kAmbisonicsPannerGuid(0x05B8DE56, 0x9B08, 0x45ED, 0x90, 0x27, 0xCD, 0xE3, 0x72, 0xDB, 0xC0, 0xD7);
const char* const kNameKeys[AmbiPanner::kAngleCount] = {"$$$/zelaudiofilters/AmbiPanner/Yaw=Pan", "$$$/zelaudiofilters/AmbiPanner/Pitch=Tilt",
                                            "$$$/zelaudiofilters/AmbiPanner/Roll=Roll"};

}  // namespace

AmbiPanner::AmbiPanner()
    : OrientationEffect(kAmbisonicsPannerID, Localize("$$$/zelaudiofilters/PannerAmbiTitle=Panner - Ambisonics"), 32, kAngleCount,
                        false)
{
    if (GetSampleRate() != 44100.0f) AudioFilter::SetSampleRate(44100.0f);
    if (GetBlockSize() != 8192) AudioFilter::SetBlockSize(8192);
    CreateProcessor();
    SetupOrientationParameters(kNameKeys);
    SynchronizeUIParameters();
}

AmbiPanner::~AmbiPanner() = default;

void AmbiPanner::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    if (!in || !out || !dsp_ || frames <= 0) return;
    // Clamped at 0 before the cast, since a negative count would turn into a huge unsigned one.
    const std::size_t inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    const std::size_t outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    const std::size_t channels = std::min(inputs, outputs);
    dsp_->Process(GetHeadOrientation(), frames, in, out, channels, inFlags, outFlags);
    // With 4 inputs and 6 outputs the processor gets 4 channels, and outputs 4 and 5 are zeroed
    // and flagged silent here instead of keeping stale data.
    for (std::size_t c = channels; c < outputs; ++c) {
        std::fill(out[c], out[c] + frames, 0.0f);
        outFlags.Set(c);
    }
}

void AmbiPanner::RequestIOConfiguration(const LayoutList&, const LayoutList&)
{
    ClearBusConfiguration();
    const auto layout = zelmediatypes::CreateAmbisonicsBFormatChannelLayout();
    AddInputBus(AudioBusDescription(L"Ambisonics B-Format", layout, AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription(L"Ambisonics B-Format", layout, AudioBusDescription::kMain));
    OnNumberOfChannelsChanged(layout.size());
    OnChannelLayoutChanged(layout);
}

namespace {
// Constructed during static initialization; the ID and GUID stand higher in this file, so they are
// initialized before it.
const AudioFilterRegistrar sAmbisonicsPannerRegistrar(
    [] {
        return MakeDescriptor({"$$$/zelaudiofilters/PannerAmbiTitle=Panner - Ambisonics", 44, false, false, false, true},
                              kAmbisonicsPannerID, kAmbisonicsPannerGuid);
    },
    CreateEffect<AmbiPanner>);
}  // namespace

}  // namespace ambisonics::panner
}  // namespace zelaudiofilters
