#pragma once
// The 10-band graphic equaliser (one octave between bands).
#include <vector>

#include "zelaudiofilters/filters/GraphicEQBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kGraphicEQ10BandsID;
extern const std::vector<GraphicEQPreset> kGraphicEQ10BandsPresets;

class ZELAUDIOFILTERS_EXPORT GraphicEQ10Bands : public GraphicEQBase {
public:
    GraphicEQ10Bands();
    ~GraphicEQ10Bands() override;
};

}  // namespace zelaudiofilters
