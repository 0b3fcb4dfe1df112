#pragma once
// Straight Fuzz: a hard clipper with a rounded knee; trash blends in the rectified (octave-up) signal.
#include "zelaudiodsp/guitar/DistortionModel.h"

namespace dsp::guitarsuite::straightfuzz {

class StraightFuzz : public DistortionModel {
public:
    explicit StraightFuzz(const ChannelLayout& layout) : DistortionModel(layout, Shape::kStraightFuzz) {}
};

}  // namespace dsp::guitarsuite::straightfuzz
