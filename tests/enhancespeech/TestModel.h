#pragma once
// Test models run in place of the enhancer under its model ID while a ScopedTestModel lives.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

#include "zelaudiodsp/utility/Resample.h"
#include "zelml/ModelEvaluator.h"

namespace zelaudiofilters::enhancespeech::test {

// One chunk: frames samples at 16 kHz in, 3 x frames at 48 kHz out.
using ChunkModel = std::function<void(const float* in, std::size_t frames, float* out)>;

// The same converted to 48 kHz (band-limited, no delay); records the largest input magnitude.
inline ChunkModel UpsampleModel(std::atomic<float>* peak = nullptr)
{
    return [peak](const float* in, std::size_t frames, float* out) {
        if (peak)
            for (std::size_t i = 0; i < frames; ++i) {
                float seen = peak->load();
                while (std::fabs(in[i]) > seen && !peak->compare_exchange_weak(seen, std::fabs(in[i]))) {
                }
            }
        std::vector<float> y;
        dsp::utility::Resample(16000, 48000, frames, in, y, {});
        std::copy_n(y.begin(), std::min(y.size(), 3 * frames), out);
    };
}

// A chunk model as a model of the machine-learning layer: the first input's tensor in, one
// tensor of three times its frames out under the first requested name.
inline zelmlprocessing::ModelFunction AsModelFunction(ChunkModel model)
{
    return [model](const zelmlprocessing::IModelEvaluator::FeatureList& inputs,
                   const std::vector<zel::utility::ImmutableString>& names) {
        auto* in = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(inputs.at(0).feature);
        const auto shape = in->GetShape();
        const auto frames = static_cast<std::size_t>(shape.back());
        auto out = zelml::CreateTensorFeature({1, static_cast<std::int64_t>(3 * frames)});
        model(in->GetData(), frames,
              zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(out)->GetMutableData());
        return zelmlprocessing::IModelEvaluator::FeatureList{{names.at(0), out}};
    };
}

// Runs the chunk model under the enhancer's model ID while it lives; the enhancer comes back after.
class ScopedTestModel {
public:
    explicit ScopedTestModel(ChunkModel model)
        : override_(zel::utility::ImmutableString(zel::WString(L"EnhanceSpeech-20230503")), AsModelFunction(std::move(model)))
    {
    }

private:
    zelmlprocessing::ScopedModelOverride override_;
};

}  // namespace zelaudiofilters::enhancespeech::test
