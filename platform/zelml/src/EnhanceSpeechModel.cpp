// The speech-enhancement model "EnhanceSpeech-20230503": 16 kHz mono in, 48 kHz out, one call
// per chunk, no state between calls.
#include "zelaudiodsp/speech/SpeechEnhancer.h"
#include "zelml/ModelEvaluator.h"

namespace zelmlprocessing {
namespace {

IModelEvaluator::FeatureList EnhanceSpeech(const IModelEvaluator::FeatureList& inputs,
                                           const std::vector<ImmutableString>& outputNames)
{
    if (inputs.empty()) throw zel::zel_exception("EnhanceSpeech: no input", zel::result::kInvalidArgument);
    auto* in = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(inputs.front().feature);
    if (!in) zel::config::DoThrowNullPtrException("zelml::ITensorMLFeatureAccessor");
    const auto shape = in->GetShape();
    // The last dimension is time; only the first channel is enhanced (the model is mono).
    const auto frames = shape.empty() ? 0 : static_cast<std::size_t>(shape.back() > 0 ? shape.back() : 0);
    if (frames > in->GetElementCount())
        throw zel::zel_exception("EnhanceSpeech: input tensor smaller than its shape", zel::result::kInvalidArgument);
    auto out = zelml::CreateTensorFeature({1, static_cast<std::int64_t>(3 * frames)});
    auto* samples = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(out);
    if (frames > 0) dsp::speech::EnhanceSpeechChunk(in->GetData(), frames, samples->GetMutableData());
    const ImmutableString name = outputNames.empty() ? ImmutableString(zel::WString(L"output")) : outputNames.front();
    return {{name, out}};
}

const bool kRegistered = RegisterModel(ImmutableString(zel::WString(L"EnhanceSpeech-20230503")), EnhanceSpeech);

}  // namespace
}  // namespace zelmlprocessing
