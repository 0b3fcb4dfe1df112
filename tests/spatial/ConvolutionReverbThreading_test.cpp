// The impulse engine under its three threads: blocks on a processing thread, changes and timer
// ticks on the main thread, loads on the library's executor.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "zelaudiofilters/framework/Library.h"
#include "zelaudiofilters/spatial/ConvolutionReverb.h"

namespace zelaudiofilters::convolutionreverb {
namespace {

TEST(ConvolutionReverbThreading, LoadsInTheBackgroundWhileProcessingGoesOn)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    Initialize();
    {
        zelaudiofilterhost::AudioFilterHost host;
        auto reverb = std::make_shared<ConvolutionReverb>();
        host.Attach(reverb);
        zelaudiofilterhost::AudioFilterHost::Prepare(*reverb, 48000.0f, 256, zelmediatypes::CreateStereoChannelLayout());
        std::atomic<bool> stop{false};
        std::atomic<int> nonFinite{0}, blocks{0};
        std::thread processing([&] {
            std::vector<float> a(256), b(256), oa(256), ob(256);
            float* in[] = {a.data(), b.data()};
            float* out[] = {oa.data(), ob.data()};
            std::uint32_t seed = 1;
            while (!stop.load()) {
                for (std::size_t i = 0; i < 256; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    a[i] = b[i] = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
                }
                SilenceFlags outFlags;
                host.ProcessBlock(*reverb, in, out, 256, {}, outFlags);
                for (float v : oa)
                    if (!std::isfinite(v)) ++nonFinite;
                ++blocks;
            }
        });
        // Impulses, room sizes and pre-delays while running; the timer tick posts the loads.
        for (int k = 0; k < 12; ++k) {
            reverb->SetParameter(ConvolutionReverb::kImpulse, static_cast<float>(k % 6) / 17.0f);
            reverb->SetParameter(ConvolutionReverb::kRoomSize, 0.1f * static_cast<float>(k % 10));
            reverb->SetParameter(ConvolutionReverb::kPreDelay, 0.05f * static_cast<float>(k));
            for (int t = 0; t < 5; ++t) {
                host.RunMainThreadMessages();
                reverb->OnUITimerTick();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            zel::WString error;
            EXPECT_FALSE(reverb->HasCustomImpulseFileLoadError(error));
        }
        // Settled: the last settings load, and processing becomes wet again.
        const auto settled = [&] { return host.GetPendingProcessMessageCount() == 0 && !reverb->GetEngine().IsReloadPending(); };
        // Settled twice in a row, 5 ms apart: no message left to apply and nothing pending.
        for (int t = 0, calm = 0; t < 4000 && calm < 2; ++t) {
            calm = settled() ? calm + 1 : 0;
            host.RunMainThreadMessages();
            reverb->OnUITimerTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop = true;
        processing.join();
        EXPECT_FALSE(reverb->GetEngine().IsReloadPending());
        EXPECT_EQ(nonFinite.load(), 0);
        EXPECT_GT(blocks.load(), 0);
        // Destroyed with a load possibly queued: the load holds the engine and returns at once.
        reverb->SetParameter(ConvolutionReverb::kRoomSize, 0.33f);
        host.RunProcessThreadMessages();
        reverb->OnUITimerTick();
    }
    Terminate();
}

// Automation made on the processing thread, with no timer tick, no main-thread call and no
// Resume after it: the reload starts by itself and the output turns wet again.
TEST(ConvolutionReverbThreading, AutomationOnTheProcessingThreadReloadsWithoutATimer)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    Initialize();
    {
        zelaudiofilterhost::AudioFilterHost host;
        auto reverb = std::make_shared<ConvolutionReverb>();
        host.Attach(reverb);
        zelaudiofilterhost::AudioFilterHost::Prepare(*reverb, 48000.0f, 256, zelmediatypes::CreateStereoChannelLayout());
        ASSERT_FALSE(reverb->GetEngine().IsReloadPending());
        std::atomic<int> wetBlocksAfter{0}, blocksToWet{-1};
        std::atomic<bool> stillPending{true};
        std::thread processing([&] {
            std::vector<float> a(256), b(256), oa(256), ob(256);
            float* in[] = {a.data(), b.data()};
            float* out[] = {oa.data(), ob.data()};
            std::uint32_t seed = 1;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (int block = 0; std::chrono::steady_clock::now() < deadline; ++block) {
                for (std::size_t i = 0; i < 256; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    a[i] = b[i] = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
                }
                if (block == 200) reverb->SetParameter(ConvolutionReverb::kRoomSize, 0.5f);  // automation
                SilenceFlags outFlags;
                host.ProcessBlock(*reverb, in, out, 256, {}, outFlags);
                if (block <= 200) continue;
                const bool wet = std::any_of(oa.begin(), oa.end(), [](float v) { return v != 0.0f; });
                if (wet && !reverb->GetEngine().IsReloadPending()) {
                    if (blocksToWet.load() < 0) blocksToWet = block - 200;
                    if (++wetBlocksAfter >= 10) break;
                }
            }
            stillPending = reverb->GetEngine().IsReloadPending();
        });
        processing.join();
        EXPECT_FALSE(stillPending.load());
        EXPECT_GT(blocksToWet.load(), 0);
        EXPECT_EQ(wetBlocksAfter.load(), 10);
        EXPECT_FLOAT_EQ(reverb->GetEngine().GetRoomSize(), 55.0f);
    }
    Terminate();
}

}  // namespace
}  // namespace zelaudiofilters::convolutionreverb
