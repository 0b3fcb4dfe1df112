// Writes arbitrary samples through the offline output writer (WAVE or AIFF, float or integer
// PCM of 16, 24 or 32 bits, any channel count and rate, known or unknown length, blocks of any
// size) and reads the committed file back: it must open with the frames and channels written,
// float WAVE samples bit for bit and integer samples within a step and a half of dither.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zelaudiofilters/scripting/OfflineFiles.h"

namespace {

std::string TempFolder()
{
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string folder = std::string(dir) + "/fuzz-wavewriter-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    return folder;
}

const std::string kFolder = TempFolder();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zelaudiofilters::scripting;
    if (size < 6) return 0;
    OutputSpec wanted;
    wanted.channels = 1 + data[0] % 8;
    const int kind = data[1] % 4;
    wanted.format.isFloat = kind == 3;
    wanted.format.bits = kind == 0 ? 16 : kind == 1 ? 24 : 32;
    wanted.format.aiff = data[2] & 1;
    wanted.extensible = data[2] & 4;
    wanted.rate = 1000 + (static_cast<std::uint32_t>(data[3]) | static_cast<std::uint32_t>(data[4]) << 8) * 23;
    const std::size_t blockSeed = data[5];
    data += 6;
    size -= 6;
    const std::size_t frames = size / 4 / wanted.channels;
    wanted.frames = (blockSeed & 1) ? static_cast<std::int64_t>(frames) : -1;
    if (wanted.format.aiff && wanted.frames < 0) wanted.frames = static_cast<std::int64_t>(frames);

    std::vector<std::vector<float>> planes(wanted.channels, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < wanted.channels; ++c) std::memcpy(&planes[c][i], data + (i * wanted.channels + c) * 4, 4);

    const std::string path = kFolder + (wanted.format.aiff ? "/out.aif" : "/out.wav");
    OutputFormat format = wanted.format;
    const OutputTarget target = ResolveOutputTarget(path, format);
    if (format.aiff != wanted.format.aiff) __builtin_trap();
    {
        OfflineOutputFile output(target, wanted);
        const std::size_t block = 1 + blockSeed % 97;
        dsp::AudioBuffer buffer(wanted.channels, block);
        for (std::size_t p = 0; p < frames; p += block) {
            const std::size_t n = std::min(block, frames - p);
            for (std::size_t c = 0; c < wanted.channels; ++c) std::memcpy(buffer.GetChannel(c), planes[c].data() + p, n * 4);
            if (!output.Write(static_cast<std::int64_t>(p), static_cast<std::int64_t>(n), dsp::AudioSubBuffer(buffer, 0, n)))
                __builtin_trap();
        }
        // A write out of order is refused.
        if (frames > 0 && output.Write(0, 1, dsp::AudioSubBuffer(buffer, 0, 1))) __builtin_trap();
        output.Commit();
        output.PeakWarning();
    }
    OfflineInputFile input(path);
    if (input.channels != wanted.channels || input.frames != static_cast<std::int64_t>(frames) || input.rate != wanted.rate)
        __builtin_trap();
    dsp::AudioBuffer back(wanted.channels, std::max<std::size_t>(frames, 1));
    if (frames > 0 && !input.Read(0, static_cast<std::int64_t>(frames), back)) __builtin_trap();
    const double step = wanted.format.isFloat ? 0.0 : std::ldexp(1.0, 1 - wanted.format.bits);
    for (std::size_t c = 0; c < wanted.channels; ++c)
        for (std::size_t i = 0; i < frames; ++i) {
            const float x = planes[c][i], y = back.GetChannel(c)[i];
            if (wanted.format.isFloat) {
                if (std::memcmp(&x, &y, 4) != 0) __builtin_trap();
            } else if (std::isfinite(x)) {
                const double expected = std::clamp(static_cast<double>(x), -1.0, 1.0 - step);
                // 32-bit integers read back as float keep 24 bits of mantissa.
                if (std::fabs(expected - y) > 1.5 * step + std::fabs(expected) * 1.2e-7) __builtin_trap();
            } else if (!std::isfinite(y)) {
                __builtin_trap();
            }
        }
    std::filesystem::remove(path);
    return 0;
}
