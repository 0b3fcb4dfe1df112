/*
 * Exercises the model registry and the evaluators it hands out, from registration through queued
 * inference to the result or error in the future. A test registers a function under an ID, looks
 * up an evaluator for it, queues features by name and waits on the future with a time limit, so
 * that a hang becomes a failure. The registry is shared by the tests of the process, so they clear
 * their IDs before use or remove them afterwards. Throttle callbacks capture locals of the test by
 * reference and are replaced by empty ones before those locals go away.
 */
#include "zelml/ModelEvaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cmath>
#include <thread>

namespace za = zelcore::async;
namespace ml = zelmlprocessing;
using zelml::ITensorMLFeatureAccessor;

namespace {

ml::ImmutableString Text(const wchar_t* text)
{
    return ml::ImmutableString(zel::WString(text));
}

// Waits up to five seconds for the lookup and turns a failed one into null, so callers assert on
// the result before using it. The check in here is an EXPECT because gtest's ASSERT macros cannot
// be used in a function that returns a value.
ml::InterfaceRef<ml::IModelEvaluator> Evaluator(const wchar_t* id)
{
    auto f = ml::GetModelEvaluatorRef(Text(id), ml::EvaluatorType{0}, ml::EvaluatorPriority{1});
    EXPECT_TRUE(za::WaitForUntypedUntil(f, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    return f.GetException() ? nullptr : f.Get();
}

// Queues one feature under the name "input" and asks for one output by name. Asking for a name the
// model does not return is how a test provokes a missing output. The caller has to keep the
// future: an inference whose future is dropped before it starts does not run.
za::Future<ml::IModelEvaluator::FeatureList> Queue(ml::IModelEvaluator& e, const zelml::InterfaceRef<zelml::IMLFeature>& in,
                                                   const wchar_t* output)
{
    return e.QueueInference({{{Text(L"input"), in}, {}}}, {{Text(output), {}}});
}

}  // namespace

TEST(ModelEvaluator, RegistryLookupsAndUnknownIDs)
{
    const auto id = Text(L"test.registry");
    // Clears a registration left by an earlier run in the same process, as with --gtest_repeat;
    // otherwise the first RegisterModel below would answer false.
    ml::UnregisterModel(id);
    const auto identity = [](const ml::IModelEvaluator::FeatureList& in, const std::vector<ml::ImmutableString>&) {
        return ml::IModelEvaluator::FeatureList{{Text(L"output"), in.at(0).feature}};
    };
    EXPECT_TRUE(ml::RegisterModel(id, identity));
    EXPECT_FALSE(ml::RegisterModel(id, identity));  // taken
    // A model without a function is refused even though its ID is free.
    EXPECT_FALSE(ml::RegisterModel(Text(L"test.empty"), {}));
    auto e = Evaluator(L"test.registry");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetModel(), id);
    EXPECT_TRUE(ml::UnregisterModel(id));
    EXPECT_FALSE(ml::UnregisterModel(id));

    // The ID was unregistered just above, so the lookup completes with an error instead of an
    // evaluator. The error comes both as a result code and as an exception whose text names the
    // ID.
    auto unknown = ml::GetModelEvaluatorRef(id, ml::EvaluatorType{0}, ml::EvaluatorPriority{1});
    ASSERT_TRUE(za::WaitForUntypedUntil(unknown, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_EQ(unknown.GetResult(), ml::kModelNotFound);
    try {
        unknown.Get();
    } catch (const std::exception& x) {
        EXPECT_STREQ(x.what(), "no model is registered under the ID \"test.registry\"");
    }

    // An evaluator handed out keeps working after its model is unregistered.
    ASSERT_TRUE(ml::RegisterModel(id, identity));
    auto kept = Evaluator(L"test.registry");
    ml::UnregisterModel(id);
    auto in = zelml::CreateTensorFeature({1, 4});
    auto out = Queue(*kept, in, L"output");
    ASSERT_TRUE(za::WaitForUntypedUntil(out, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    // The model returns its input, so getting the very same feature back shows that the function
    // still ran after its registration was gone.
    EXPECT_EQ(out.Get().at(0).feature, in);
}

TEST(ModelEvaluator, ScopedOverrideReplacesAndRestores)
{
    const auto id = Text(L"EnhanceSpeech-20230503");
    // Builds a model that answers a single element holding the given value, under whatever output
    // name was asked for first.
    const auto answer = [](float value) {
        return [value](const ml::IModelEvaluator::FeatureList&, const std::vector<ml::ImmutableString>& names) {
            auto out = zelml::CreateTensorFeature({1, 1});
            zelml::QueryFeatureInterface<ITensorMLFeatureAccessor>(out)->GetMutableData()[0] = value;
            return ml::IModelEvaluator::FeatureList{{names.at(0), out}};
        };
    };
    // Looks the evaluator up afresh on every call, so it sees whichever model is registered at
    // that moment. It returns the last dimension of the output and its first value, copied out
    // before the future that holds the feature goes away.
    const auto first = [&](const wchar_t* model) {
        auto e = Evaluator(model);
        auto out = Queue(*e, zelml::CreateTensorFeature({1, 8}), L"output");
        EXPECT_TRUE(za::WaitForUntypedUntil(out, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
        auto* y = zelml::QueryFeatureInterface<ITensorMLFeatureAccessor>(out.Get().at(0).feature);
        return std::make_pair(y->GetShape().back(), y->GetData()[0]);
    };
    {
        // The replacement answers one element whatever the input, while the speech model answers
        // three times its frames, 24 for the 8 queued. The length alone therefore tells which of
        // the two ran.
        ml::ScopedModelOverride stand(id, answer(7.0f));
        EXPECT_EQ(first(L"EnhanceSpeech-20230503"), std::make_pair(std::int64_t{1}, 7.0f));
    }
    EXPECT_EQ(first(L"EnhanceSpeech-20230503").first, 24);  // the real model is back
    {
        // An override also works for an ID that had no model; there is nothing to restore then, so
        // the end of the scope just removes it.
        ml::ScopedModelOverride added(Text(L"test.added"), answer(1.0f));
        EXPECT_TRUE(Evaluator(L"test.added"));
    }
    EXPECT_FALSE(ml::UnregisterModel(Text(L"test.added")));  // removed again
}

TEST(ModelEvaluator, InferenceFailuresAndTheThrottleReport)
{
    const auto id = Text(L"test.evaluator");
    ml::UnregisterModel(id);
    // The code carried by the exception has to reach the future unchanged, which is why the test
    // throws a value of its own.
    ASSERT_TRUE(ml::RegisterModel(id, [](const ml::IModelEvaluator::FeatureList& in, const std::vector<ml::ImmutableString>&) {
        auto* t = zelml::QueryFeatureInterface<ITensorMLFeatureAccessor>(in.at(0).feature);
        if (!t || t->GetElementCount() == 0) throw zel::zel_exception("empty input", 0x80003333);
        return ml::IModelEvaluator::FeatureList{{Text(L"output"), in.at(0).feature}};
    }));
    auto e = Evaluator(L"test.evaluator");
    ASSERT_TRUE(e);
    std::mutex mutex;
    std::vector<std::size_t> reports;
    // Reports may come from other threads, so the list is only touched under the mutex.
    e->RegisterThrottleFxn([&](std::size_t pending) {
        std::lock_guard lock(mutex);
        reports.push_back(pending);
    });
    const auto wait = [](const auto& f) {
        return za::WaitForUntypedUntil(f, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    };
    // Three ways to fail: a tensor of 1 * 0 elements makes the function throw; a good tensor
    // passes through the function, but its answer has no "spectrum"; and a null feature ends in
    // kInvalidArgument, not in the function's own code.
    auto failed = Queue(*e, zelml::CreateTensorFeature({1, 0}), L"output");
    auto missingOutput = Queue(*e, zelml::CreateTensorFeature({1, 3}), L"spectrum");
    auto noFeature = Queue(*e, nullptr, L"output");
    ASSERT_TRUE(wait(failed) && wait(missingOutput) && wait(noFeature));
    EXPECT_EQ(failed.GetResult(), 0x80003333u);
    EXPECT_EQ(missingOutput.GetResult(), zel::result::kInvalidArgument);
    EXPECT_EQ(noFeature.GetResult(), zel::result::kInvalidArgument);
    // Queued and finished: two reports per inference, made before its future completes, in the
    // order of the changes (each one step from the last), the last with nothing pending.
    e->RegisterThrottleFxn({});
    std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports.front(), 1u);
    // Queueing and finishing can interleave, so the exact sequence is not fixed: 1, 2, 3, 2, 1, 0
    // and 1, 0, 1, 0, 1, 0 both pass. The counts are unsigned, so the smaller is subtracted from
    // the larger.
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_EQ(reports[i] > reports[i - 1] ? reports[i] - reports[i - 1] : reports[i - 1] - reports[i], 1u)
            << "report " << i;
    EXPECT_EQ(reports.back(), 0u);
    ml::UnregisterModel(id);
}

TEST(ModelEvaluator, AnInferenceWhoseFutureIsDroppedIsNoLongerPending)
{
    // Every worker held by a model that waits on a gate, so that the inferences queued after
    // them have not started when their futures are dropped.
    const auto id = Text(L"test.gated");
    ml::UnregisterModel(id);
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    // The function blocks its worker until the gate opens. It uses the gate's mutex, condition and
    // flag by reference, so the held inferences have to finish before the test returns.
    ASSERT_TRUE(ml::RegisterModel(id, [&](const ml::IModelEvaluator::FeatureList& in, const std::vector<ml::ImmutableString>&) {
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [&] { return open; });
        return ml::IModelEvaluator::FeatureList{{Text(L"output"), in.at(0).feature}};
    }));
    auto e = Evaluator(L"test.gated");
    ASSERT_TRUE(e);
    std::mutex mutex;
    std::condition_variable reported;
    // Starts above zero so that the wait for zero at the end cannot succeed before a report has
    // arrived.
    std::size_t last = 99;
    e->RegisterThrottleFxn([&](std::size_t pending) {
        std::lock_guard lock(mutex);
        last = pending;
        reported.notify_all();
    });
    // hardware_concurrency() may return 0 when the number is unknown; at least one inference has
    // to be held.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<za::Future<ml::IModelEvaluator::FeatureList>> held;
    for (unsigned i = 0; i < workers; ++i) held.push_back(Queue(*e, zelml::CreateTensorFeature({1, 2}), L"output"));
    // The returned future is a temporary, so it is dropped at the end of each statement, while the
    // gate is still closed.
    for (int i = 0; i < 3; ++i) (void)Queue(*e, zelml::CreateTensorFeature({1, 2}), L"output");
    {
        // The flag changes under the gate's mutex. Otherwise a worker that had just seen it
        // closed, but was not yet waiting, could miss the notification and sleep on.
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    for (const auto& f : held)
        ASSERT_TRUE(za::WaitForUntypedUntil(f, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    std::unique_lock lock(mutex);
    // The held futures being complete does not mean that the dropped inferences have been counted
    // off yet, so the test waits for a report of zero instead of reading the count once.
    EXPECT_TRUE(reported.wait_for(lock, std::chrono::seconds(10), [&] { return last == 0; })) << "still pending: " << last;
    // The callback takes this mutex, so it is released before the callback is replaced.
    lock.unlock();
    e->RegisterThrottleFxn({});
    ml::UnregisterModel(id);
}

TEST(ModelEvaluator, SpeechModelAnswersThreeTimesTheFramesOverTheAudioMemory)
{
    auto e = Evaluator(L"EnhanceSpeech-20230503");
    ASSERT_TRUE(e);
    auto memory = std::make_shared<zel::allocator::RecycledMemory>(4000 * sizeof(float));
    float* x = static_cast<float*>(memory->GetData());
    for (int i = 0; i < 4000; ++i) x[i] = 0.25f * std::sin(0.2f * static_cast<float>(i));
    // One channel of 4000 frames fills the memory exactly. The feature is laid over it, so the
    // samples written above are what the model reads.
    auto feature = ml::utility::CreateFeatureForAudioBuffer(memory, 1, 4000, {});
    auto* t = zelml::QueryFeatureInterface<ITensorMLFeatureAccessor>(feature);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetData(), x);  // the memory itself, not a copy
    EXPECT_EQ(t->GetShape(), (std::vector<std::int64_t>{1, 4000}));
    auto out = Queue(*e, feature, L"output");
    ASSERT_TRUE(za::WaitForUntypedUntil(out, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    auto* y = zelml::QueryFeatureInterface<ITensorMLFeatureAccessor>(out.Get().at(0).feature);
    ASSERT_TRUE(y);
    EXPECT_EQ(y->GetShape().back(), 12000);
    // Two channels of 4000 frames need 8000 floats, and the memory holds 4000.
    EXPECT_THROW(ml::utility::CreateFeatureForAudioBuffer(memory, 2, 4000, {}), zel::zel_exception);  // too small
}
