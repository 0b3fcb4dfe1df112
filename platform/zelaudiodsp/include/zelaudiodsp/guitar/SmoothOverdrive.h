#pragma once
// Smooth Overdrive: a soft tube-style saturator; trash adds a bias that brings in even harmonics.
#include "zelaudiodsp/guitar/DistortionModel.h"

namespace dsp::guitarsuite::smoothoverdrive {

class SmoothOverdrive : public DistortionModel {
public:
    explicit SmoothOverdrive(const ChannelLayout& layout) : DistortionModel(layout, Shape::kSmoothOverdrive) {}
};

}  // namespace dsp::guitarsuite::smoothoverdrive
