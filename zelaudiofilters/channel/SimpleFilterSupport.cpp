/*
 * Builds the frequency info whose limits follow from the sample rate.
 */
#include "zelaudiofilters/channel/SimpleFilterSupport.h"

#include "zelaudiofilters/framework/DisplayParameterInfo.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters::simplefilter {

ParameterInfoPtr MakeFrequencyInfo(const char* nameKey, double sampleRate)
{
    // At 48000 Hz half is 24000, so the range runs from about 10 to 23770 Hz, the angles Design
    // reaches at n = 0 and n = 1.
    const float half = static_cast<float>(sampleRate) * 0.5f;
    return std::make_shared<FrequencyParameterInfo>(Localize(nameKey), Localize("$$$/zelaudiofilters/filters/orvane/Hz=Hz"),
                                                    sampleRate, 0, half * 0.000416666f, half * kTopOfRange, 100.0f);
}

}  // namespace zelaudiofilters::simplefilter
