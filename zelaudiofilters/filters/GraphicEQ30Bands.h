#pragma once
// The 30-band graphic equaliser (a third of an octave between bands).
#include <vector>

#include "zelaudiofilters/filters/GraphicEQBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kGraphicEQ30BandsID;
extern const std::vector<GraphicEQPreset> kGraphicEQ30BandsPresets;

class ZELAUDIOFILTERS_EXPORT GraphicEQ30Bands : public GraphicEQBase {
public:
    GraphicEQ30Bands();
    ~GraphicEQ30Bands() override;
};

}  // namespace zelaudiofilters
