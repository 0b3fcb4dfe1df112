#pragma once
// Model evaluators: looked up by model ID in a registry, they queue inferences on the layer's
// worker threads and answer futures of the named outputs.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zelasync/Future.h"
#include "zelml/Feature.h"

namespace zelmlprocessing {

using zelml::IMLEvaluator;
using zelml::IMLFeature;
using zelml::InterfaceRef;
using zel::utility::ImmutableString;

// The failure of a lookup for a model ID nobody registered.
inline constexpr zel::ResultCode kModelNotFound = 0x80070490;

enum class EvaluatorType : std::int32_t {};
enum class EvaluatorPriority : std::int32_t {};

struct ProcessorEntry;  // pre- or post-processing step of a feature (none are defined here)

enum class TensorFormat : std::int32_t { kFloat32 = 0 };

class IModelEvaluator : public zel::RefCounted {
public:
    struct InputFeatureContainer {
        IMLEvaluator::FeatureContainer featureContainer;
        std::vector<std::shared_ptr<const ProcessorEntry>> processingOperations;
    };
    struct OutputFeatureContainer {
        ImmutableString outputFeatureName;
        std::vector<std::shared_ptr<const ProcessorEntry>> processingOperations;
    };
    using FeatureList = std::vector<IMLEvaluator::FeatureContainer>;

    virtual ImmutableString GetModel() const = 0;
    virtual TensorFormat GetTensorFormat() const = 0;
    // Evaluates the model on the inputs on the layer's workers; answers the requested outputs
    // in the order requested, or fails (a model error, a missing input or output).
    virtual zelcore::async::Future<FeatureList> QueueInference(std::vector<InputFeatureContainer> inputs,
                                                               std::vector<OutputFeatureContainer> outputs) = 0;
    // The function is told the number of inferences queued and not yet finished, each time it
    // changes, in the order of the changes (the last call tells the count as it stands); an
    // empty function removes it. It is called with the evaluator's lock held: it may queue
    // inferences itself, but must not wait for a thread that is calling into the evaluator.
    virtual void RegisterThrottleFxn(std::function<void(std::size_t pending)> throttle) = 0;
};

// One evaluation of a model: the named inputs in, the named outputs out (at least those asked
// for). Called on the layer's workers, possibly on several at once: it must be stateless or
// guard its own state. An exception fails that inference.
using ModelFunction = std::function<IModelEvaluator::FeatureList(const IModelEvaluator::FeatureList& inputs,
                                                                 const std::vector<ImmutableString>& outputNames)>;

// Registers a model under an ID; false (and nothing changed) when the ID is taken or the
// function empty. Evaluators already handed out keep the function they were made with.
bool RegisterModel(const ImmutableString& modelID, ModelFunction model);
bool UnregisterModel(const ImmutableString& modelID);
// Puts model under modelID whatever was there (an empty function removes the entry) and
// answers what was there before (empty when nothing was).
ModelFunction ReplaceModel(const ImmutableString& modelID, ModelFunction model);

// Replaces a model for the lifetime of the object and puts the previous one back (tests run
// the real model IDs over stand-in models this way).
class ScopedModelOverride {
public:
    ScopedModelOverride(ImmutableString modelID, ModelFunction model)
        : id_(std::move(modelID)), previous_(ReplaceModel(id_, std::move(model)))
    {
    }
    ~ScopedModelOverride() { ReplaceModel(id_, std::move(previous_)); }
    ScopedModelOverride(const ScopedModelOverride&) = delete;
    ScopedModelOverride& operator=(const ScopedModelOverride&) = delete;

private:
    ImmutableString id_;
    ModelFunction previous_;
};

// The evaluator of the model, as a future (on the default executor); it fails with kModelNotFound
// for an ID nobody registered.
zelcore::async::Future<InterfaceRef<IModelEvaluator>> GetModelEvaluatorRef(const ImmutableString& modelID,
                                                                          EvaluatorType type,
                                                                          EvaluatorPriority priority);

namespace utility {
// A float tensor feature of shape {channels, frames} over the given sample memory itself.
InterfaceRef<IMLFeature> CreateFeatureForAudioBuffer(const std::shared_ptr<zel::allocator::RecycledMemory>& memory,
                                                     std::uint64_t channels, std::uint32_t frames,
                                                     const zel::utility::Guid& identifier);
}  // namespace utility

}  // namespace zelmlprocessing
