// The process exits while inferences are queued and one is running: exit is clean, and an
// inference queued from a worker during exit finds the inference queue still there.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zelml/ModelEvaluator.h"

namespace za = zelcore::async;
namespace ml = zelmlprocessing;

namespace {

ml::ImmutableString Text(const wchar_t* text)
{
    return ml::ImmutableString(zel::WString(text));
}

void ExitWhileInferring()
{
    static std::atomic<bool> started{false};
    static ml::InterfaceRef<ml::IModelEvaluator> evaluator;
    static const auto input = zelml::CreateTensorFeature({1, 4});
    // The futures are kept: an inference whose future is dropped before it starts is skipped.
    static std::mutex mutex;
    static std::vector<za::Future<ml::IModelEvaluator::FeatureList>> results;
    const auto queue = [] {
        auto result = evaluator->QueueInference({{{Text(L"input"), input}, {}}}, {{Text(L"output"), {}}});
        std::lock_guard lock(mutex);
        results.push_back(std::move(result));
    };
    ml::RegisterModel(Text(L"test.exit"), [queue](const ml::IModelEvaluator::FeatureList& in, const std::vector<ml::ImmutableString>&) {
        started = true;
        // Still busy when exit begins; then a chunk's next inference is queued, as a pipeline does.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        queue();
        return ml::IModelEvaluator::FeatureList{{Text(L"output"), in.at(0).feature}};
    });
    auto found = ml::GetModelEvaluatorRef(Text(L"test.exit"), ml::EvaluatorType{0}, ml::EvaluatorPriority{1});
    if (!za::WaitForUntypedUntil(found, std::chrono::steady_clock::now() + std::chrono::seconds(5)) || found.GetException())
        std::exit(3);
    evaluator = found.Get();
    for (int i = 0; i < 8; ++i) queue();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!started) {
        if (std::chrono::steady_clock::now() > deadline) std::exit(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(0);
}

TEST(ModelEvaluatorDeathTest, ExitWhileInferencesAreQueuedAndRunning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileInferring(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
