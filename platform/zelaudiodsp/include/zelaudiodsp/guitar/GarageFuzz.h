#pragma once
// Garage Fuzz: an asymmetric germanium-style clipper whose bias follows the signal envelope, so that the trash amount adds sputter and gating as notes decay.
#include "zelaudiodsp/guitar/DistortionModel.h"

namespace dsp::guitarsuite::garagefuzz {

class GarageFuzz : public DistortionModel {
public:
    explicit GarageFuzz(const ChannelLayout& layout) : DistortionModel(layout, Shape::kGarageFuzz) {}
};

}  // namespace dsp::guitarsuite::garagefuzz
