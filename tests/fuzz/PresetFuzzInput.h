#pragma once
// The input layout of the settings fuzzer, shared with its seed writer:
//   byte 0      which registered effect (index into the descriptors sorted by ID, modulo)
//   byte 1      bit 0: 1 a chunk, 0 a parameter list; bits 1-2 the sample rate, bits 3-4 the
//               layout, bits 5-7 the block size the effect is prepared with (all 0: 44.1 kHz
//               stereo in blocks of 256, as the seeds are written)
//   bytes 2..5  the preset version (f32, little-endian)
//   the rest    the chunk bytes, or the parameter values as f32
// Effects are created once each and kept between inputs; each input prepares its effect anew,
// as a host would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Registration.h"
#include "zelmediatypes/channellayout.h"

namespace zelfuzz {

using zelaudiofilterhost::AudioFilter;
using zelaudiofilterhost::AudioFilterHost;
using zelaudiofilterhost::PresetData;

inline std::vector<zel::WString> EffectIDs()
{
    std::vector<zel::WString> ids;
    for (const auto& d : zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors())
        ids.push_back(d->GetUniqueID());
    std::sort(ids.begin(), ids.end());
    return ids;
}

inline PresetData DecodePreset(const std::uint8_t* data, std::size_t size)
{
    PresetData preset;
    float version = 0.0f;
    std::memcpy(&version, data + 2, sizeof version);
    preset.SetVersion(version);
    const std::uint8_t* payload = data + 6;
    const std::size_t length = size - 6;
    if (data[1] & 1) {
        preset.SetPresetType(PresetData::kChunk);
        preset.SetChunkData(payload, length);
    } else {
        preset.SetPresetType(PresetData::kParameterList);
        zel::Vector<float> values(length / sizeof(float));
        if (!values.empty()) std::memcpy(values.data(), payload, values.size() * sizeof(float));
        preset.SetParamList(values);
    }
    return preset;
}

inline std::vector<std::uint8_t> EncodePreset(std::uint8_t effect, const PresetData& preset)
{
    std::vector<std::uint8_t> bytes(6);
    bytes[0] = effect;
    bytes[1] = preset.GetPresetType() == PresetData::kChunk ? 1 : 0;
    const float version = preset.GetVersion();
    std::memcpy(bytes.data() + 2, &version, sizeof version);
    if (preset.GetPresetType() == PresetData::kChunk) {
        bytes.insert(bytes.end(), preset.GetChunkData().begin(), preset.GetChunkData().end());
    } else {
        const auto& values = preset.GetParamList();
        const auto* raw = reinterpret_cast<const std::uint8_t*>(values.data());
        bytes.insert(bytes.end(), raw, raw + values.size() * sizeof(float));
    }
    return bytes;
}

// The preparation byte 1 chooses.
struct Setup {
    float rate = 44100.0f;
    zelmediatypes::AudioChannelLayout layout;
    int blockSize = 256;
};

inline Setup DecodeSetup(std::uint8_t byte)
{
    static const float kRates[] = {44100.0f, 8000.0f, 48000.0f, 192000.0f};
    static const int kBlocks[] = {256, 1, 64, 511, 1024, 4096, 13, 8192};
    Setup setup;
    setup.rate = kRates[(byte >> 1) & 3];
    switch ((byte >> 3) & 3) {
    case 0: setup.layout = zelmediatypes::CreateStereoChannelLayout(); break;
    case 1: setup.layout = zelmediatypes::CreateMonoChannelLayout(); break;
    case 2: setup.layout = zelmediatypes::Create51ChannelLayout(); break;
    default: setup.layout = zelmediatypes::CreateAmbisonicsBFormatChannelLayout(); break;
    }
    setup.blockSize = kBlocks[(byte >> 5) & 7];
    return setup;
}

// One instance per effect, with a host that owns its message queues.
struct Effects {
    AudioFilterHost host;
    std::map<zel::WString, std::shared_ptr<AudioFilter>> instances;

    // Created on first use and prepared as the setup says; an effect that can use a side
    // chain gets a side-chain bus of the main layout.
    AudioFilter* Get(const zel::WString& id, const Setup& setup = {})
    {
        auto& filter = instances[id];
        if (!filter) filter = host.CreateFilter(id);
        if (!filter) return nullptr;
        const auto layout = setup.layout.empty() ? zelmediatypes::CreateStereoChannelLayout() : setup.layout;
        if (filter->CanUseSideChaining())
            AudioFilterHost::Prepare(*filter, setup.rate, setup.blockSize, layout, layout);
        else
            AudioFilterHost::Prepare(*filter, setup.rate, setup.blockSize, layout);
        return filter.get();
    }
};

}  // namespace zelfuzz
