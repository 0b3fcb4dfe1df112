#pragma once
// The 20-band graphic equaliser (half an octave between bands).
#include <vector>

#include "zelaudiofilters/filters/GraphicEQBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kGraphicEQ20BandsID;
extern const std::vector<GraphicEQPreset> kGraphicEQ20BandsPresets;

class ZELAUDIOFILTERS_EXPORT GraphicEQ20Bands : public GraphicEQBase {
public:
    GraphicEQ20Bands();
    ~GraphicEQ20Bands() override;
};

}  // namespace zelaudiofilters
