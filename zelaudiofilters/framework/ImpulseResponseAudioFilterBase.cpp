/*
 * Gives the convolution effects a base built with the multichannel flag off, the change signal
 * that follows a new impulse file, and the path of the impulse folder.
 */
#include "zelaudiofilters/framework/ImpulseResponseAudioFilterBase.h"

namespace zelaudiofilters {

ImpulseResponseAudioFilterBase::ImpulseResponseAudioFilterBase(const WString& id, const WString& title,
                                                               int maxChannelCount, std::size_t parameterCount)
    : HXAudioFilterBase(id, title, maxChannelCount, parameterCount, false)
{
}

ImpulseResponseAudioFilterBase::~ImpulseResponseAudioFilterBase() = default;

void ImpulseResponseAudioFilterBase::SetCustomImpulseFile(const zel::filesupport::File&)
{
    // The file argument is ignored here; index -1 names no single parameter.
    SendAutomatedParameterChangeSignal(-1, 0.0f);
}

namespace utility {
zel::filesupport::Dir GetImpulsesDir()
{
    return zel::filesupport::Dir(zel::filesupport::commondirs::ExecutableDir(), L"zelaudiofilters/wav");
}
}  // namespace utility

}  // namespace zelaudiofilters
