// Loads arbitrary settings (preset chunks and parameter lists) into the registered effects
// through the host, prepared at the rate, layout and block size the input chooses (side-chain
// effects with a side-chain bus), then processes blocks of several sizes, suspends, resumes,
// processes again and saves the settings: no load may crash, read out of bounds or leave an
// effect that misbehaves afterwards. Background impulse loads are waited for, so that the
// processing meets what they install.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "PresetFuzzInput.h"
#include "zelaudiofilters/framework/Library.h"
#include "zelaudiofilters/spatial/ConvolutionReverb.h"
#include "zelaudiofilters/spatial/SurroundReverb.h"

namespace {

zelfuzz::Effects* gEffects = nullptr;
std::vector<zel::WString>* gIDs = nullptr;

// The reverbs load their impulses on the library's executor, posted from the main thread's
// timer tick; waits until nothing is pending. A load that never ends is a fault.
void WaitForLoads(zelaudiofilterhost::AudioFilter& filter)
{
    const auto pending = [&filter] {
        if (auto* r = dynamic_cast<zelaudiofilters::convolutionreverb::ConvolutionReverb*>(&filter))
            return r->GetEngine().IsReloadPending();
        if (auto* r = dynamic_cast<zelaudiofilters::surroundreverb::SurroundReverb*>(&filter))
            return r->GetEngine().IsReloadPending();
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pending()) {
        if (std::chrono::steady_clock::now() > deadline) __builtin_trap();
        gEffects->host.RunMainThreadMessages();
        filter.OnUITimerTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int ChannelsOf(const zelaudiofilterhost::BusList& buses)
{
    int n = 0;
    for (const auto& bus : buses) n += bus.GetChannelCount();
    return n;
}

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
    const zelfuzz::Setup setup = zelfuzz::DecodeSetup(data[1]);
    zelaudiofilterhost::AudioFilter* filter = gEffects->Get(id, setup);
    if (!filter) return 0;
    const auto preset = zelfuzz::DecodePreset(data, size);
    zelaudiofilterhost::AudioFilterHost::LoadSettings(*filter, preset);
    WaitForLoads(*filter);

    // Every plane the host hands over: the main input and the side-chain planes it feeds.
    const int block = setup.blockSize;
    const int largest = 2 * block + 3;
    const int channels = std::max({ChannelsOf(filter->GetInputBuses()), filter->GetNumberOfInputChannels() +
                                                                            filter->GetSideChainTargetBusChannelCount(),
                                   filter->GetNumberOfOutputChannels(), 2});
    std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(largest)));
    std::vector<std::vector<float>> outputs(planes.size(), std::vector<float>(static_cast<std::size_t>(largest)));
    std::vector<float*> in, out;
    for (std::size_t c = 0; c < planes.size(); ++c) {
        for (int i = 0; i < largest; ++i)
            planes[c][static_cast<std::size_t>(i)] = std::sin(0.1f * static_cast<float>(i + 7 * static_cast<int>(c))) * 0.5f;
        in.push_back(planes[c].data());
        out.push_back(outputs[c].data());
    }
    const auto run = [&](int frames) {
        zelaudiofilterhost::SilenceFlags flags;
        gEffects->host.ProcessBlock(*filter, in.data(), out.data(), frames, {}, flags);
        gEffects->host.RunMainThreadMessages();
        filter->OnUITimerTick();
    };
    // The prepared size, one frame, and more than the prepared size (the host cuts it).
    for (int frames : {block, 1, largest}) run(frames);
    filter->Suspend();
    filter->Resume();
    WaitForLoads(*filter);
    run(block);

    zelaudiofilterhost::PresetData saved;
    filter->SaveSettings(saved);
    for (int i = 0; i < filter->GetParameterCount(); ++i) (void)filter->GetParameterString(i);
    return 0;
}
