#pragma once
// Drives Enhance Speech as a host does: a read callback over a signal (zeros past its end), a
// write callback that collects what it is given, a run over a range, and a wait for it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/SpeechEnhancerSignals.h"
#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofilters/enhancespeech/EnhanceSpeech.h"
#include "zelaudiodsp/utility/Resample.h"
#include "zelmediatypes/channellayout.h"

namespace zelaudiofilters::enhancespeech::test {

struct Host {
    explicit Host(float rate, std::vector<float> signal) : input(std::move(signal)), effect(std::make_shared<EnhanceSpeech>())
    {
        effect->SetSampleRate(rate);
        const zelaudiofilterhost::LayoutList mono{zelmediatypes::CreateMonoChannelLayout()};
        effect->RequestIOConfiguration(mono, mono);
        effect->SetReadAudioFunction([this](float* const* channels, std::size_t n, std::int64_t position, int frames) {
            EXPECT_EQ(n, 1u);
            EXPECT_GE(position, 0);
            readFrames += frames;
            if (readHook) readHook(position, frames);
            for (int i = 0; i < frames; ++i) {
                const std::int64_t at = position + i;
                channels[0][i] = at < static_cast<std::int64_t>(input.size()) ? input[static_cast<std::size_t>(at)] : 0.0f;
            }
        });
        effect->SetWriteAudioFunction([this](const float* const* channels, std::size_t, std::int64_t offset, int frames) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                output.insert(output.end(), channels[0] + offset, channels[0] + offset + frames);
                ++writes;
            }
            written.notify_all();
            return frames;
        });
    }

    // Runs [start, start + length) and waits; answers the run's result code.
    zel::ResultCode Run(std::int64_t start, std::int64_t length)
    {
        const auto run = effect->OfflineRun(start, length);
        EXPECT_TRUE(zelcore::async::WaitForUntypedUntil(run, std::chrono::steady_clock::now() + std::chrono::seconds(120)));
        return run.GetResult();
    }

    // Waits until the write callback has been given at least `frames` frames; answers whether
    // it was before the timeout.
    bool WaitForOutput(std::size_t frames, std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return written.wait_for(lock, timeout, [&] { return output.size() >= frames; });
    }

    std::vector<float> input;
    std::shared_ptr<EnhanceSpeech> effect;
    std::mutex mutex;
    std::condition_variable written;
    std::vector<float> output;
    std::atomic<int> writes{0};
    std::atomic<std::int64_t> readFrames{0};
    std::function<void(std::int64_t, int)> readHook;
};

inline std::vector<float> AtRate(const std::vector<float>& x16k, unsigned rate)
{
    std::vector<float> y;
    dsp::utility::Resample(16000, rate, x16k.size(), x16k.data(), y, {});
    return y;
}

inline const std::vector<float>& CleanSpeech()
{
    static const std::vector<float> speech = dsp::speech::test::Speech(
        "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background.");
    return speech;
}

// Lag in [-maxLag, maxLag] of y against x with the largest cross-correlation.
inline int PeakLag(const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    int best = 0;
    double bestSum = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const std::int64_t j = static_cast<std::int64_t>(i) + lag;
            if (j >= 0 && j < static_cast<std::int64_t>(y.size())) sum += double(x[i]) * y[static_cast<std::size_t>(j)];
        }
        if (sum > bestSum) bestSum = sum, best = lag;
    }
    return best;
}

}  // namespace zelaudiofilters::enhancespeech::test
