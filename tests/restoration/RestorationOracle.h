#pragma once
// Running ffmpeg over generated signals for the restoration oracle tests: raw 32-bit float
// in and out through a temporary directory.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace zelaudiofilters::restorationtest {

using zelaudiofilters::testing::TempDir;

inline bool WriteRaw(const std::string& path, const std::vector<float>& x)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
    return static_cast<bool>(f);
}

inline std::vector<float> ReadRaw(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    const auto bytes = static_cast<std::size_t>(f.tellg());
    std::vector<float> y(bytes / sizeof(float));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(y.data()), static_cast<std::streamsize>(y.size() * sizeof(float)));
    return y;
}

// Mono x at the rate through the ffmpeg filter graph; empty when ffmpeg fails.
inline std::vector<float> Ffmpeg(const std::vector<float>& x, int rate, const std::string& graph)
{
    TempDir dir;
    if (dir.Path().empty()) return {};
    const std::string in = dir.Path() + "/in.raw", out = dir.Path() + "/out.raw";
    if (!WriteRaw(in, x)) return {};
    const std::string r = std::to_string(rate);
    const std::string command = "ffmpeg -nostdin -v error -y -f f32le -ar " + r + " -ac 1 -i '" + in + "' -af '" + graph +
                                "' -f f32le -ar " + r + " -ac 1 '" + out + "'";
    if (std::system(command.c_str()) != 0) return {};
    return ReadRaw(out);
}

// The lag in [0, maxLag] of y against x with the largest cross-correlation (over every fourth
// sample): the delay of a filter's output y that the filter does not report (afftdn delays by
// its frame length).
inline std::size_t DelayOf(const std::vector<float>& y, const std::vector<float>& x, std::size_t maxLag)
{
    std::size_t best = 0;
    double bestSum = -1e300;
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i + lag < y.size() && i < x.size(); i += 4) sum += double(y[i + lag]) * x[i];
        if (sum > bestSum) bestSum = sum, best = lag;
    }
    return best;
}

// espeak-ng speech at 22050 Hz as floats; empty when espeak-ng is missing.
inline std::vector<float> Speech(const std::string& text, int rate)
{
    TempDir dir;
    if (dir.Path().empty()) return {};
    const std::string wav = dir.Path() + "/speech.wav", raw = dir.Path() + "/speech.raw";
    const std::string command = "espeak-ng -w '" + wav + "' \"" + text + "\" && ffmpeg -nostdin -v error -y -i '" + wav +
                                "' -f f32le -ar " + std::to_string(rate) + " -ac 1 '" + raw + "'";
    if (std::system(command.c_str()) != 0) return {};
    return ReadRaw(raw);
}

}  // namespace zelaudiofilters::restorationtest
