// Opens arbitrary bytes as an input file the way zelhost and the script objects do (the header
// scan, the WAVE and AIFF readers, the checks) and, when that succeeds, reads every frame in
// blocks as a main input and past its end in other block sizes as a side-chain input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "zelaudiofilters/scripting/OfflineFiles.h"

namespace {

std::string TempPath()
{
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/fuzz-headerscan-" + std::to_string(getpid()) + ".wav";
}

const std::string kPath = TempPath();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using zelaudiofilters::scripting::OfflineFileError;
    using zelaudiofilters::scripting::OfflineInputFile;
    if (FILE* f = std::fopen(kPath.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    for (const bool waveOnly : {false, true}) {
        try {
            OfflineInputFile input(kPath, waveOnly);
            zelaudiofilters::scripting::CheckInputLimits(input);
            // The frames a file reports always fit in its bytes.
            if (input.frames < 0 || static_cast<std::uint64_t>(input.frames) * input.channels > size) __builtin_trap();
            if (input.channels == 0) __builtin_trap();
            constexpr std::int64_t kBlock = 1024;
            dsp::AudioBuffer buffer(input.channels, kBlock);
            for (std::int64_t p = 0; p < input.frames; p += kBlock)
                if (!input.Read(p, std::min(kBlock, input.frames - p), buffer)) break;
            // Side-chain reads: only the part inside the file is read, in odd block sizes.
            for (std::int64_t p = 0, n = 1; p < input.frames + 300; p += n, n = n * 3 % 1021 + 1) {
                const std::int64_t inside = std::clamp<std::int64_t>(input.frames - p, 0, std::min(n, kBlock));
                if (inside > 0 && !input.Read(p, inside, buffer)) break;
            }
            // Reads outside the audio or larger than the buffer are refused, not served.
            if (input.Read(0, kBlock + 1, buffer) && input.frames > kBlock) __builtin_trap();
            input.Read(-1, 1, buffer);
            input.NonFiniteWarning();
        } catch (const OfflineFileError&) {
        }
    }
    return 0;
}
