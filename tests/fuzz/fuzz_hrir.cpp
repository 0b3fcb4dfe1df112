// Loads an HRIR folder from memory in which one of the 50 files is arbitrary bytes (the first
// byte chooses which; the other 49 are a valid small set) and, when a set loads, renders a few
// blocks of B-format through the binauralizer with it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/spatial/AmbiBinauralizer.h"
#include "zelaudiofilters/spatial/HRIR.h"
#include "zelcore/filesupport.h"
#include "zelcore/strings.h"

namespace {

namespace binauralizer = zelaudiofilters::ambisonics::binauralizer;

const auto kMemory = zel::filesupport::MemoryFileBackend::Mount(L"mem:");

// The 50 file names of the folder, left ear first for each azimuth.
std::vector<zel::WString> Names()
{
    std::vector<zel::WString> names;
    for (float azimuth : binauralizer::CpicAzimuths())
        for (const wchar_t* ear : {L"left", L"right"})
            names.push_back(L"mem:/hrir/" + binauralizer::GetAzimuthFileName(static_cast<int>(azimuth), ear));
    return names;
}

// One valid file: a channel per elevation, 16 frames of 32-bit float at 44.1 kHz, each channel
// a unit impulse at its own frame.
std::string ValidFile()
{
    const auto channels = static_cast<std::uint32_t>(binauralizer::CpicElevations().size());
    constexpr std::uint32_t kFrames = 16, kRate = 44100;
    std::string b;
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto put16 = [&](std::uint32_t v) {
        b.push_back(static_cast<char>(v));
        b.push_back(static_cast<char>(v >> 8));
    };
    const std::uint32_t data = channels * kFrames * 4;
    b += "RIFF";
    put32(36 + data);
    b += "WAVEfmt ";
    put32(16);
    put16(3);
    put16(channels);
    put32(kRate);
    put32(kRate * channels * 4);
    put16(channels * 4);
    put16(32);
    b += "data";
    put32(data);
    for (std::uint32_t i = 0; i < kFrames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float v = c % kFrames == i ? 0.5f : 0.0f;
            std::uint32_t bits = 0;
            std::memcpy(&bits, &v, 4);
            put32(bits);
        }
    return b;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    // Made on the first call: the grid of the library's tables is set up by then.
    static const std::vector<zel::WString> kNames = Names();
    static const std::string kValid = ValidFile();
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    const std::size_t chosen = data[0] % kNames.size();
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (i == chosen)
            kMemory->SetContents(kNames[i], data + 1, size - 1);
        else
            kMemory->SetContents(kNames[i], reinterpret_cast<const std::uint8_t*>(kValid.data()), kValid.size());
    }
    zelaudiofilters::WString error;
    auto set = zelaudiofilters::LoadHRIR(kNames[(chosen + 1) % kNames.size()], error);
    if (set) {
        zelaudiofilterhost::AudioFilterHost host;
        auto effect = std::make_shared<binauralizer::AmbiBinauralizer>();
        host.Attach(effect);
        zelaudiofilterhost::AudioFilterHost::Prepare(*effect, 48000.0f, 256,
                                                     zelmediatypes::CreateAmbisonicsBFormatChannelLayout());
        effect->Suspend();
        effect->UseHRIR(set);
        effect->Resume();
        std::vector<std::vector<float>> in(4, std::vector<float>(256, 0.25f)), out(2, std::vector<float>(256));
        float* inPlanes[] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
        float* outPlanes[] = {out[0].data(), out[1].data()};
        for (int pass = 0; pass < 3; ++pass) {
            zelaudiofilters::SilenceFlags flags;
            host.ProcessBlock(*effect, inPlanes, outPlanes, 256, {}, flags);
        }
    }
    for (const auto& name : kNames) kMemory->Delete(name);
    return 0;
}
