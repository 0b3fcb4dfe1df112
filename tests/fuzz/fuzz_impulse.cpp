// Loads arbitrary bytes as a convolution reverb's impulse file from memory through the engine's
// own loader (reading, channel mapping, resampling, shaping, convolver set-up) and processes a
// few blocks with the result. The first six bytes choose the engine and its settings: stereo or
// surround, its rate and layout, the file's extension, room size, pre-delay, width and the
// block size; the rest is the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "zelaudiofilterhost/AudioFilter.h"
#include "zelaudiofilters/spatial/ConvolutionReverbDSP.h"
#include "zelcore/filesupport.h"

namespace {

using zelaudiofilters::convolutionreverb::ConvolutionReverbDSP;

const auto kMemory = zel::filesupport::MemoryFileBackend::Mount(L"mem:");
const wchar_t* const kExtensions[] = {L"wav", L"aif", L"aifc", L"sdir"};
constexpr float kRates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f};
constexpr std::uint32_t kBlocks[] = {1, 64, 333, 512, 1024, 4096, 8192, 9000};

zelaudiofilters::ChannelLayout Layout(bool surround, std::uint8_t choice)
{
    using namespace zelmediatypes;
    if (!surround) return choice & 1 ? CreateMonoChannelLayout() : CreateStereoChannelLayout();
    switch (choice % 4) {
    case 0: return Create51ChannelLayout();
    case 1: {  // side surrounds
        AudioChannelLayout side;
        for (AudioChannelLabel label : {100u, 101u, 102u, 103u, 109u, 110u}) side.emplace_back(label);
        return side;
    }
    case 2: return CreateMultichannelLayout(4);
    default: return CreateStereoChannelLayout();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6) return 0;
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    const bool surround = data[0] & 1;
    const zel::WString path = zel::WString(L"mem:/impulse.") + kExtensions[(data[0] >> 1) & 3];
    kMemory->SetContents(path, data + 6, size - 6);

    // The library is not started: nothing is posted, Reset loads on this thread.
    auto engine = ConvolutionReverbDSP::Create(surround, 44100.0f, zelmediatypes::CreateStereoChannelLayout());
    engine->SetSampleRate(kRates[(data[0] >> 3) & 3]);
    engine->SetChannelLayout(Layout(surround, data[0] >> 5));
    engine->SetRoomSize(10.0f + static_cast<float>(data[1] % 91));
    engine->SetPreDelay(static_cast<float>(data[2] % 101));
    engine->SetFrontWidth(static_cast<float>(data[3] % 4) * 100.0f);
    engine->SetMix(50.0f);
    engine->SetCustomImpulsePath(path);
    engine->SetImpulse(17);
    engine->Reset();

    // Finite input gives finite output, loaded or not.
    const std::uint32_t block = kBlocks[data[4] % 8];
    constexpr std::size_t kPlanes = ConvolutionReverbDSP::kMaxChannels;
    std::vector<std::vector<float>> in(kPlanes, std::vector<float>(block)), out(kPlanes, std::vector<float>(block));
    std::vector<const float*> inPlanes(kPlanes);
    std::vector<float*> outPlanes(kPlanes);
    std::uint32_t seed = data[5];
    for (std::size_t c = 0; c < kPlanes; ++c) {
        for (float& v : in[c]) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
        }
        inPlanes[c] = in[c].data();
        outPlanes[c] = out[c].data();
    }
    for (int pass = 0; pass < 3; ++pass) {
        zelaudiofilters::SilenceFlags flags;
        if (pass == 2) flags.Set(0);  // a silent channel rings out
        engine->Process(inPlanes.data(), outPlanes.data(), block, flags, flags);
        for (std::size_t c = 0; c < engine->GetChannelCount(); ++c)
            for (float v : out[c])
                if (!std::isfinite(v)) __builtin_trap();
    }
    engine->Abort();
    kMemory->Delete(path);
    return 0;
}
