// The Enhance Speech effect object: registration, parameters, buses, the guarded host
// callbacks' underlying reads and writes, and Clone.
#include "zelaudiofilters/enhancespeech/EnhanceSpeech.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/Registration.h"
#include "zelmediatypes/channellayout.h"

namespace zelaudiofilters::enhancespeech {
namespace {

using zelaudiofilterhost::AudioFilterFactory;
using zelaudiofilterhost::LayoutList;

TEST(EnhanceSpeechObject, RegistrationAndFixedAnswers)
{
    const auto descriptor = AudioFilterFactory::GetInstance().GetDescriptor(kEnhanceSpeechID);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(kEnhanceSpeechID, L"{9D9D83E3-DD1A-4553-AB2C-67A4F3E75882}");
    EXPECT_EQ(descriptor->GetTitle(), L"Enhance Speech");
    EXPECT_EQ(descriptor->GetCategory(), 37);
    EXPECT_EQ(descriptor->GetRenderContext(), 1);
    EXPECT_TRUE(descriptor->GetSecondFlag());
    EXPECT_FALSE(descriptor->GetFirstFlag());
    EXPECT_TRUE(descriptor->GetGuid() == kEnhanceSpeechGuid);
    EXPECT_TRUE(descriptor->SupportsMono() && descriptor->SupportsStereo());
    EXPECT_FALSE(descriptor->Supports51() || descriptor->SupportsMulti());

    const auto filter = AudioFilterFactory::GetInstance().CreateAudioFilter(kEnhanceSpeechID);
    ASSERT_NE(dynamic_cast<EnhanceSpeech*>(filter.get()), nullptr);
    EXPECT_TRUE(filter->IsOfflineProcess());
    EXPECT_EQ(filter->GetMaxOutputBlockSize(4096), 0);
    EXPECT_EQ(filter->GetProcessedDuration(), 0);
    EXPECT_EQ(filter->GetNumFactoryPresets(), 0);
    auto& speech = dynamic_cast<EnhanceSpeech&>(*filter);
    // Positions map one to one in both directions, with fractions and negative values passed
    // through unrounded and unclamped.
    EXPECT_EQ(speech.GetProcessedPosition(12.5), 12.5);
    EXPECT_EQ(speech.GetOriginalPosition(-3.0), -3.0);
}

TEST(EnhanceSpeechObject, ParametersAreStoredAndReported)
{
    EnhanceSpeech e;
    EXPECT_EQ(e.GetParameterCount(), 2);
    EXPECT_EQ(e.GetParameter(EnhanceSpeech::kModelIndex), 0.0f);
    // The count is reported as a fraction of its high bound: a plain value of 2 over 499. The
    // display strings checked in this test name two models, Version 1 and Version 1.1.
    EXPECT_FLOAT_EQ(e.GetParameter(EnhanceSpeech::kModelCount), 2.0f / 499.0f);
    EXPECT_EQ(e.GetParameterString(EnhanceSpeech::kModelIndex), L"Version 1");
    EXPECT_FALSE(e.GetParameterInfo(EnhanceSpeech::kModelIndex)->CanBeAutomated());
    EXPECT_EQ(e.GetParameterInfo(EnhanceSpeech::kModelCount)->GetHiBound(), 499.0f);

    e.SetParameter(EnhanceSpeech::kModelCount, 0.9f);  // reported only, never set
    EXPECT_FLOAT_EQ(e.GetParameter(EnhanceSpeech::kModelCount), 2.0f / 499.0f);
    // The stored index is the truncated plain value; the display text takes the nearest entry.
    struct Row {
        float normalized, stored;
    };
    // With two models the plain value runs from 0 to 1, so truncation lets only a full 1.0 reach
    // the second: 0.99 stores 0. Input outside the range is clamped, 7 to 1 and minus infinity to
    // 0, and NaN has to end at 0 instead of reaching an integer conversion.
    for (const Row& r : {Row{1.0f, 1.0f}, Row{0.99f, 0.0f}, Row{0.0f, 0.0f}, Row{7.0f, 1.0f}, Row{NAN, 0.0f},
                         Row{-INFINITY, 0.0f}}) {
        e.SetParameter(EnhanceSpeech::kModelIndex, r.normalized);
        EXPECT_EQ(e.GetParameter(EnhanceSpeech::kModelIndex), r.stored) << r.normalized;
    }
    e.SetParameter(EnhanceSpeech::kModelIndex, 1.0f);
    EXPECT_EQ(e.GetParameterString(EnhanceSpeech::kModelIndex), L"Version 1.1");
    // Index 2 is the first one past the two parameters. Reads there answer zero, null or an empty
    // string, and the write has to be ignored, which the check after the loop confirms by finding
    // the model index still at 1.
    for (int bad : {-1, 2, 1000}) {
        EXPECT_EQ(e.GetParameter(bad), 0.0f);
        EXPECT_EQ(e.GetParameterInfo(bad), nullptr);
        EXPECT_TRUE(e.GetParameterString(bad).empty());
        e.SetParameter(bad, 0.5f);
    }
    EXPECT_EQ(e.GetParameter(EnhanceSpeech::kModelIndex), 1.0f);
}

TEST(EnhanceSpeechObject, IOConfigurationIsAlwaysMono)
{
    const auto mono = zelmediatypes::CreateMonoChannelLayout(), stereo = zelmediatypes::CreateStereoChannelLayout();
    EnhanceSpeech e;
    // A request of one stereo bus on each side is accepted but answered with mono buses, so a
    // caller has to read the buses back and not assume it got the layout it asked for.
    e.RequestIOConfiguration(LayoutList{stereo}, LayoutList{stereo});
    ASSERT_EQ(e.GetInputBuses().size(), 1u);
    ASSERT_EQ(e.GetOutputBuses().size(), 1u);
    EXPECT_EQ(e.GetInputBuses()[0].GetName(), L"Mono In");
    EXPECT_EQ(e.GetOutputBuses()[0].GetName(), L"Mono Out");
    EXPECT_EQ(e.GetNumberOfInputChannels(), 1);
    EXPECT_EQ(e.GetNumberOfOutputChannels(), 1);
    // Requests of another shape leave the buses as they were.
    struct Request {
        LayoutList in, out;
    };
    // The input and output lists disagree in each of these: two buses against one, mono against
    // stereo, none against one. Every request is tried on a fresh object, which must stay without
    // buses, and on the configured one, which must keep its mono pair.
    for (const Request& r : {Request{{stereo, stereo}, {stereo}}, Request{{mono}, {stereo}}, Request{{}, {mono}}}) {
        EnhanceSpeech fresh;
        fresh.RequestIOConfiguration(r.in, r.out);
        EXPECT_TRUE(fresh.GetInputBuses().empty());
        e.RequestIOConfiguration(r.in, r.out);
        EXPECT_EQ(e.GetInputBuses()[0].GetName(), L"Mono In");
    }
}

// One call as the host's read function sees it, recorded so that the split between zeros and host
// audio can be compared exactly.
struct ReadCall {
    std::size_t channels;
    std::int64_t position;
    int frames;
    std::ptrdiff_t offset;  // of the plane handed over, from the caller's plane
};

TEST(EnhanceSpeechObject, ReadsGiveZerosBeforeFrameZeroWithoutAskingTheHost)
{
    struct Case {
        std::int64_t position, frames;
        int zeros;
        std::vector<ReadCall> calls;
    };
    // Reading 8 frames from -5 zeroes the first 5, then asks the host for 3 frames at position 0
    // with the plane pointer moved on by 5. From -8 the request ends just before frame 0, so the
    // host is not called at all. The host therefore never sees a negative position or an empty
    // request.
    const Case cases[] = {
        {-5, 8, 5, {{1, 0, 3, 5}}},
        {-10, 8, 8, {}},
        {-8, 8, 8, {}},
        {100, 8, 0, {{1, 100, 8, 0}}},
        {0, 1, 0, {{1, 0, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EnhanceSpeech e;
        std::vector<float> plane(8, 7.0f);
        float* planes[] = {plane.data()};
        std::vector<ReadCall> calls;
        e.SetReadAudioFunction([&](float* const* ch, std::size_t n, std::int64_t p, int frames) {
            calls.push_back({n, p, frames, ch[0] - plane.data()});
            for (int i = 0; i < frames; ++i) ch[0][i] = 1.0f;
        });
        e.ReadBuffer(planes, c.position, c.frames);
        ASSERT_EQ(calls.size(), c.calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].channels, c.calls[i].channels);
            EXPECT_EQ(calls[i].position, c.calls[i].position);
            EXPECT_EQ(calls[i].frames, c.calls[i].frames);
            EXPECT_EQ(calls[i].offset, c.calls[i].offset);
        }
        // The plane has three zones: zeros before frame 0, the host's 1.0 up to the requested
        // count, and the initial 7.0 beyond it. In the one-frame case samples 1 to 7 must still be
        // 7.0, which shows that nothing is written past the request.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(plane[static_cast<std::size_t>(i)], i < c.zeros ? 0.0f : i < c.frames ? 1.0f : 7.0f) << i;
    }
    // Without a read function the buffer is left alone, apart from the zeros before frame 0.
    EnhanceSpeech e;
    std::vector<float> plane(4, 7.0f);
    float* planes[] = {plane.data()};
    e.ReadBuffer(planes, 0, 4);
    EXPECT_EQ(plane, std::vector<float>(4, 7.0f));
}

TEST(EnhanceSpeechObject, WritesRepeatUntilEverythingIsTakenAndATakerOfNothingFails)
{
    EnhanceSpeech e;
    std::vector<float> plane(10);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = float(i);
    const float* planes[] = {plane.data()};
    e.WriteBuffer(planes, 10);  // no write function: dropped, no error

    std::vector<std::pair<std::int64_t, int>> calls;
    std::vector<float> taken;
    e.SetWriteAudioFunction([&](const float* const* ch, std::size_t n, std::int64_t offset, int frames) {
        EXPECT_EQ(n, 1u);
        calls.emplace_back(offset, frames);
        const int k = std::min(frames, 3);
        taken.insert(taken.end(), ch[0] + offset, ch[0] + offset + k);
        return k;
    });
    e.WriteBuffer(planes, 10);
    // The callback takes at most 3 frames a call, so 10 frames go out as 10, 7, 4 and 1 remaining
    // at offsets 0, 3, 6 and 9. The plane pointer stays at the start throughout and the callback
    // adds the offset itself; moving the pointer as well would skip samples.
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, int>>{{0, 10}, {3, 7}, {6, 4}, {9, 1}}));
    EXPECT_EQ(taken, plane);
    calls.clear();
    e.WriteBuffer(planes, 0);
    EXPECT_TRUE(calls.empty());

    int called = 0;
    // The comma expression counts the call and then answers 0 frames taken. A single call followed
    // by the exception shows that no progress counts as failure at once; repeating the write could
    // otherwise loop forever.
    e.SetWriteAudioFunction([&](const float* const*, std::size_t, std::int64_t, int) { return ++called, 0; });
    EXPECT_THROW(e.WriteBuffer(planes, 10), std::runtime_error);
    EXPECT_EQ(called, 1);
}

TEST(EnhanceSpeechObject, CloneCopiesTheSelectionAndValues)
{
    auto e = std::make_shared<EnhanceSpeech>();
    e->SetParameter(EnhanceSpeech::kModelIndex, 1.0f);
    e->SetSelectionLeft(4410);
    e->SetCurrentDuration(88200);
    e->SetSampleRate(44100.0f);
    e->SetReadAudioFunction([](float* const*, std::size_t, std::int64_t, int) {});
    const auto copy = std::dynamic_pointer_cast<EnhanceSpeech>(e->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, e);
    // Setting the left edge of the selection also shows up as the current offset, and the copy has
    // to carry both.
    EXPECT_EQ(copy->GetCurrentOffset(), 4410);
    EXPECT_EQ(copy->GetSelectionLeft(), 4410);
    EXPECT_EQ(copy->GetCurrentDuration(), 88200);
    EXPECT_EQ(copy->GetSampleRate(), 44100.0f);
    EXPECT_EQ(copy->GetParameter(EnhanceSpeech::kModelIndex), 1.0f);
    // The processed duration belongs to a run and not to the settings, so a copy that has run
    // nothing reports 0.
    EXPECT_EQ(copy->GetProcessedDuration(), 0);
}

}  // namespace
}  // namespace zelaudiofilters::enhancespeech
