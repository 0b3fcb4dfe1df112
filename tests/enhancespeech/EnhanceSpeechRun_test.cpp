// Enhance Speech's runs with the real model: noisy speech comes out cleaner and clean speech
// at its level, every request gives exactly its frames, aligned with the input, at any rate;
// Suspend and newer runs stop a run; the debug switches and failures behave.
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "EnhanceSpeechRunSupport.h"
#include "zelcore/debugdatabase.h"

namespace zelaudiofilters::enhancespeech {
namespace {

using namespace test;
namespace sig = dsp::speech::test;
constexpr zel::ResultCode kCancelled = EnhanceSpeech::kCancelledResult;

TEST(EnhanceSpeechRun, CleansNoisySpeechAndKeepsCleanSpeechAtItsLevel)
{
    ASSERT_GT(CleanSpeech().size(), 32000u) << "espeak-ng failed";
    const auto clean = AtRate(CleanSpeech(), 48000);
    const auto noisy = AtRate(sig::Mix(CleanSpeech(), sig::PinkNoise(CleanSpeech().size(), 5), 5.0), 48000);
    Host host(48000.0f, noisy);
    ASSERT_EQ(host.Run(0, static_cast<std::int64_t>(noisy.size())), zel::result::kSuccess);
    ASSERT_EQ(host.output.size(), noisy.size());
    const double gain = sig::SnrDB(clean, host.output) - sig::SnrDB(clean, noisy);
    EXPECT_GE(gain, 4.0) << "SNR improvement " << gain << " dB";

    Host quiet(48000.0f, clean);
    ASSERT_EQ(quiet.Run(0, static_cast<std::int64_t>(clean.size())), zel::result::kSuccess);
    ASSERT_EQ(quiet.output.size(), clean.size());
    EXPECT_NEAR(10.0 * std::log10(sig::Power(quiet.output) / sig::Power(clean)), 0.0, 1.0);
}

TEST(EnhanceSpeechRun, EveryRequestGivesExactlyItsFramesAlignedWithTheInput)
{
    ASSERT_GT(CleanSpeech().size(), 32000u) << "espeak-ng failed";
    for (unsigned rate : {16000u, 22050u, 44100u, 48000u}) {
        const auto speech = AtRate(CleanSpeech(), rate);
        const auto n = static_cast<std::int64_t>(speech.size());
        for (auto [start, length] : {std::pair<std::int64_t, std::int64_t>{0, n}, {n / 3, n / 2}, {777, 1}, {0, 5}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, [" << start << ", +" << length << ")");
            Host host(static_cast<float>(rate), speech);
            ASSERT_EQ(host.Run(start, length), zel::result::kSuccess);
            ASSERT_EQ(static_cast<std::int64_t>(host.output.size()), length);
            EXPECT_EQ(host.effect->GetProcessedDuration(), length);
            if (length > rate / 2) {
                const std::vector<float> in(speech.begin() + start, speech.begin() + start + length);
                EXPECT_EQ(PeakLag(in, host.output, 40), 0);
            }
        }
    }
}

TEST(EnhanceSpeechRun, TheGeneratorHandsOutExactlyTheRequest)
{
    ASSERT_GT(CleanSpeech().size(), 32000u) << "espeak-ng failed";
    const auto speech = AtRate(CleanSpeech(), 44100);
    Host host(44100.0f, speech);
    const auto generator = host.effect->CreateGenerator(1000, 30000);
    ASSERT_NE(generator, nullptr);
    std::size_t frames = 0;
    for (int i = 0; i < 100; ++i) {
        auto item = generator->Next();
        ASSERT_TRUE(zelcore::async::WaitForUntypedUntil(item, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
        if (item.GetException()) {
            EXPECT_EQ(item.GetResult(), 0xF3610005u);
            break;
        }
        frames += item.Get()->GetNumFrames();
    }
    EXPECT_EQ(frames, 30000u);
    EXPECT_EQ(host.writes.load(), 0);  // the host writes a generator's buffers itself
}

TEST(EnhanceSpeechRunThreading, ARunWhoseFutureIsDroppedGoesToItsEnd)
{
    // A caller that starts a run and waits on its write callback alone.
    const auto noise = sig::PinkNoise(48000 * 3, 13);
    Host host(48000.0f, noise);
    (void)host.effect->OfflineRun(0, static_cast<std::int64_t>(noise.size()));
    ASSERT_TRUE(host.WaitForOutput(noise.size(), std::chrono::seconds(120)))
        << "written " << host.output.size() << " of " << noise.size();
    // The run is done: a newer one over a short range completes and follows it.
    ASSERT_EQ(host.Run(0, 4800), zel::result::kSuccess);
    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(host.output.size(), noise.size() + 4800);
}

TEST(EnhanceSpeechRunThreading, SuspendStopsTheRunAndNoWriteFollows)
{
    const auto noise = sig::PinkNoise(48000 * 20, 9);
    Host host(48000.0f, noise);
    std::atomic<bool> reading{false};
    // Slow reads keep the run going well past the Suspend.
    host.readHook = [&](std::int64_t, int) {
        reading = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    const auto run = host.effect->OfflineRun(0, static_cast<std::int64_t>(noise.size()));
    while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    host.effect->Suspend();
    const int writesAtSuspend = host.writes.load();
    const std::int64_t readsAtSuspend = host.readFrames.load();
    ASSERT_TRUE(zelcore::async::WaitForUntypedUntil(run, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(run.GetResult(), kCancelled);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host.writes.load(), writesAtSuspend);
    EXPECT_EQ(host.readFrames.load(), readsAtSuspend);
}

TEST(EnhanceSpeechRunThreading, ANewRunStopsThePreviousOne)
{
    const auto noise = sig::PinkNoise(48000 * 20, 11);
    Host host(48000.0f, noise);
    const auto first = host.effect->OfflineRun(0, static_cast<std::int64_t>(noise.size()));
    const auto second = host.effect->OfflineRun(0, 4800);
    ASSERT_TRUE(zelcore::async::WaitForUntypedUntil(first, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(first.GetResult(), kCancelled);
    ASSERT_TRUE(zelcore::async::WaitForUntypedUntil(second, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(second.GetResult(), zel::result::kSuccess);
    EXPECT_EQ(host.effect->GetProcessedDuration(), 4800);
    // A Suspend now reaches only the latest run, which has finished: its result stands.
    host.effect->Suspend();
    EXPECT_EQ(second.GetResult(), zel::result::kSuccess);
}

TEST(EnhanceSpeechRun, EmptyRefusedAndFailingRuns)
{
    Host host(48000.0f, std::vector<float>(4800, 0.1f));
    // An empty request completes at once and writes nothing.
    const auto empty = host.effect->OfflineRun(0, 0);
    EXPECT_TRUE(empty.IsComplete());
    EXPECT_EQ(empty.GetResult(), zel::result::kSuccess);
    EXPECT_EQ(host.writes.load(), 0);
    EXPECT_EQ(host.Run(-1, 100), zel::result::kInvalidArgument);
    Host noRate(0.0f, std::vector<float>(100));
    EXPECT_EQ(noRate.Run(0, 100), zel::result::kInvalidArgument);
    EXPECT_EQ(noRate.writes.load(), 0);

    // A write callback that takes nothing fails the run instead of losing the frames.
    Host stuck(48000.0f, std::vector<float>(4800, 0.1f));
    stuck.effect->SetWriteAudioFunction([](const float* const*, std::size_t, std::int64_t, int) { return 0; });
    EXPECT_NE(stuck.Run(0, 4800), zel::result::kSuccess);
    // A read callback's failure fails the run with it.
    Host broken(48000.0f, std::vector<float>(4800, 0.1f));
    broken.effect->SetReadAudioFunction([](float* const*, std::size_t, std::int64_t, int) {
        throw zel::zel_exception("disk gone", zel::result::kFileError);
    });
    EXPECT_EQ(broken.Run(0, 4800), zel::result::kFileError);
    EXPECT_EQ(broken.writes.load(), 0);
}

TEST(EnhanceSpeechRun, NormalisationScanReadsTheInputOnceMore)
{
    auto& db = zel::debug::DebugDatabase::Instance();
    std::int64_t read[2] = {};
    for (int on = 0; on < 2; ++on) {
        db.SetEntry("EnhanceSpeech.Normalization.Enabled", on ? "true" : "True");  // only "true" is on
        Host host(48000.0f, sig::PinkNoise(48000, 2));
        ASSERT_EQ(host.Run(0, 48000), zel::result::kSuccess);
        EXPECT_EQ(host.output.size(), 48000u);
        read[on] = host.readFrames.load();
    }
    db.RemoveEntry("EnhanceSpeech.Normalization.Enabled");
    EXPECT_GT(read[1], read[0] + 48000);
}

}  // namespace
}  // namespace zelaudiofilters::enhancespeech
