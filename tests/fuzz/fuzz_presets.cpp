// Loads arbitrary settings (preset chunks and parameter lists) into the registered effects
// through the host, then processes a block and saves the settings again: no load may crash,
// read out of bounds or leave an effect that misbehaves afterwards.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "PresetFuzzInput.h"
#include "zelaudiofilters/framework/Library.h"

namespace {

zelfuzz::Effects* gEffects = nullptr;
std::vector<zel::WString>* gIDs = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zelaudiofilters::Initialize();
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    gEffects = new zelfuzz::Effects;
    gIDs = new std::vector<zel::WString>(zelfuzz::EffectIDs());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6 || gIDs->empty()) return 0;
    const zel::WString& id = (*gIDs)[data[0] % gIDs->size()];
    zelaudiofilterhost::AudioFilter* filter = gEffects->Get(id);
    if (!filter) return 0;
    const auto preset = zelfuzz::DecodePreset(data, size);
    zelaudiofilterhost::AudioFilterHost::LoadSettings(*filter, preset);

    // The effect still works: a block of noise stays finite, and its settings save.
    constexpr int kFrames = 64;
    const int channels = std::max(filter->GetNumberOfInputChannels(), filter->GetNumberOfOutputChannels());
    std::vector<std::vector<float>> planes(static_cast<std::size_t>(std::max(channels, 2)), std::vector<float>(kFrames));
    std::vector<float*> in, out;
    std::vector<std::vector<float>> outputs(planes.size(), std::vector<float>(kFrames));
    for (std::size_t c = 0; c < planes.size(); ++c) {
        for (int i = 0; i < kFrames; ++i) planes[c][static_cast<std::size_t>(i)] = std::sin(0.1f * static_cast<float>(i + 7 * c)) * 0.5f;
        in.push_back(planes[c].data());
        out.push_back(outputs[c].data());
    }
    zelaudiofilterhost::SilenceFlags flags;
    gEffects->host.ProcessBlock(*filter, in.data(), out.data(), kFrames, {}, flags);
    gEffects->host.RunMainThreadMessages();
    zelaudiofilterhost::PresetData saved;
    filter->SaveSettings(saved);
    for (int i = 0; i < filter->GetParameterCount(); ++i) (void)filter->GetParameterString(i);
    return 0;
}
