#pragma once
// Signals and measurements for the speech enhancer's tests: espeak-ng speech at 16 kHz, pink
// and white noise, mixing at a given SNR, and a driver that runs the chunk function the way
// the model pipeline does (overlapping padded chunks, cores crossfaded, cut to the request).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "zelaudiodsp/speech/SpeechEnhancer.h"
#include "zelaudiodsp/utility/Resample.h"

namespace dsp::speech::test {

constexpr unsigned kRate = 16000;

// Mono 16-bit PCM samples and rate of a WAVE file's first data chunk; empty when unreadable.
inline std::vector<float> ReadPcm16Wave(const std::string& path, unsigned& rate)
{
    std::ifstream f(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    };
    std::vector<float> samples;
    rate = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::size_t size = std::min<std::size_t>(u32(at + 4), bytes.size() - at - 8);
        if (id == "fmt " && size >= 8) rate = u32(at + 12);
        if (id == "data") {
            for (std::size_t i = at + 8; i + 1 < at + 8 + size; i += 2)
                samples.push_back(static_cast<float>(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8)) / 32768.0f);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// espeak-ng speech converted to 16 kHz; empty when espeak-ng fails.
inline std::vector<float> Speech(const std::string& text)
{
    char pattern[] = "/tmp/zelspeech-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return {};
    close(fd);
    const std::string path = pattern;
    const std::string command = "espeak-ng -w '" + path + "' \"" + text + "\"";
    std::vector<float> speech, out;
    unsigned rate = 0;
    if (std::system(command.c_str()) == 0) speech = ReadPcm16Wave(path, rate);
    std::remove(path.c_str());
    if (speech.empty() || rate == 0) return {};
    if (!dsp::utility::Resample(rate, kRate, speech.size(), speech.data(), out, {})) return {};
    return out;
}

inline std::vector<float> WhiteNoise(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = normal(random);
    return x;
}

// Pink (1/f) noise: white noise through a sum of first-order low-passes spread over the band.
inline std::vector<float> PinkNoise(std::size_t n, unsigned seed)
{
    auto x = WhiteNoise(n, seed);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float& v : x) {
        const double w = v;
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        b6 = w * 0.115926;
    }
    return x;
}

inline double Power(const std::vector<float>& x)
{
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return x.empty() ? 0.0 : sum / double(x.size());
}

// speech + noise scaled so that the speech-to-noise power ratio is snrDB.
inline std::vector<float> Mix(const std::vector<float>& speech, const std::vector<float>& noise, double snrDB)
{
    const double scale = std::sqrt(Power(speech) / (Power(noise) * std::pow(10.0, snrDB / 10.0)));
    std::vector<float> x(speech.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = speech[i] + static_cast<float>(scale * noise[i]);
    return x;
}

// 10 log10 of reference power over error power.
inline double SnrDB(const std::vector<float>& reference, const std::vector<float>& x)
{
    double signal = 0, error = 0;
    for (std::size_t i = 0; i < std::min(reference.size(), x.size()); ++i) {
        signal += double(reference[i]) * reference[i];
        const double d = double(x[i]) - reference[i];
        error += d * d;
    }
    return 10.0 * std::log10(signal / error);
}

inline std::vector<float> Upsample3(const std::vector<float>& x)
{
    std::vector<float> y;
    dsp::utility::Resample(kRate, 3 * kRate, x.size(), x.data(), y, {});
    return y;
}

// The pipeline's use of the chunk function over a whole signal: chunk j reads the input frames
// [j H - P, j H - P + N) (zeros outside the signal), its 48 kHz output loses 3P frames at each
// end, the first 3O frames of what is left are crossfaded with the previous chunk's last 3O,
// and chunk j contributes 3H frames. The result is cut to 3 x the input length.
inline std::vector<float> EnhanceInChunks(const std::vector<float>& x, std::ptrdiff_t n = 16000, std::ptrdiff_t p = 2048,
                                          std::ptrdiff_t o = 1024)
{
    const std::ptrdiff_t h = n - 2 * p - o;
    const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(x.size());
    std::vector<float> chunk(static_cast<std::size_t>(n)), processed(static_cast<std::size_t>(3 * n)), tail, joined;
    for (std::ptrdiff_t start = -p; start + p < length; start += h) {
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const std::ptrdiff_t at = start + i;
            chunk[static_cast<std::size_t>(i)] = at >= 0 && at < length ? x[static_cast<std::size_t>(at)] : 0.0f;
        }
        EnhanceSpeechChunk(chunk.data(), chunk.size(), processed.data());
        const float* core = processed.data() + 3 * p;
        std::vector<float> contribution(core, core + 3 * h);
        for (std::size_t i = 0; i < tail.size(); ++i) {
            const float w = static_cast<float>(i) / static_cast<float>(tail.size());
            contribution[i] = (1.0f - w) * tail[i] + w * contribution[i];
        }
        tail.assign(core + 3 * h, core + 3 * h + 3 * o);
        joined.insert(joined.end(), contribution.begin(), contribution.end());
    }
    joined.resize(3 * x.size());
    return joined;
}

}  // namespace dsp::speech::test
