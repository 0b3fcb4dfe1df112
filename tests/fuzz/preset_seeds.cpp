// Writes the seed corpus of the settings fuzzer: for every registered effect, its saved
// settings at the defaults and after each factory preset.
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "PresetFuzzInput.h"
#include "zelaudiofilters/framework/Library.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: preset_seeds DIR\n");
        return 1;
    }
    zelaudiofilters::Initialize();
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    int written = 0;
    {
        // The inner block destroys the effects before zelaudiofilters::Terminate() runs below.
        zelfuzz::Effects effects;
        const auto ids = zelfuzz::EffectIDs();
        // The effect's index goes into the seed as a single byte, so index 256 would wrap to 0 and
        // name the wrong effect; the loop stops before that.
        for (std::size_t e = 0; e < ids.size() && e < 256; ++e) {
            auto* filter = effects.Get(ids[e]);
            if (!filter) continue;
            const int presets = std::min(filter->GetNumFactoryPresets(), 8);
            // The pass with p = -1 loads nothing, so it has to come first, before a preset changes
            // the filter. File names use p + 1: effect 3 with two presets gives 3-0, 3-1 and 3-2.
            for (int p = -1; p < presets; ++p) {
                if (p >= 0) filter->LoadFactoryPreset(p);
                zelaudiofilterhost::PresetData saved;
                if (!filter->SaveSettings(saved)) continue;
                const auto bytes = zelfuzz::EncodePreset(static_cast<std::uint8_t>(e), saved);
                std::ofstream file(std::string(argv[1]) + "/" + std::to_string(e) + "-" + std::to_string(p + 1));
                file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                ++written;
            }
        }
    }
    zelaudiofilters::Terminate();
    std::printf("%d seeds\n", written);
    return 0;
}
