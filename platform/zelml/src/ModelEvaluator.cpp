#include "zelml/ModelEvaluator.h"

#include <atomic>
#include <utility>
#include <map>
#include <mutex>

#include "zelcore/strings.h"

namespace zelmlprocessing {
namespace za = zelcore::async;

namespace {

struct Registry {
    std::mutex mutex;
    std::map<zel::WString, ModelFunction> models;
};
Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}

// The inference queue: workers of the layer's own, so that long inferences never hold up the
// default executor's continuations.
std::shared_ptr<za::AsyncExecutor> GetInferenceExecutor()
{
    // Never destroyed: inferences of an abandoned run may still be queued or running when the
    // process exits, and each takes the executor as it goes.
    static const auto* const executor = new std::shared_ptr<za::AsyncExecutor>(zel::threads::CreateCPUBoundExecutor());
    return *executor;
}

std::string Utf8(const ImmutableString& text)
{
    return zel::string::UTF16to8(text.ToString());
}

class ModelEvaluator final : public IModelEvaluator {
public:
    ModelEvaluator(ImmutableString id, ModelFunction model) : id_(std::move(id)), model_(std::move(model)) {}

    ImmutableString GetModel() const override { return id_; }
    TensorFormat GetTensorFormat() const override { return TensorFormat::kFloat32; }

    za::Future<FeatureList> QueueInference(std::vector<InputFeatureContainer> inputs,
                                           std::vector<OutputFeatureContainer> outputs) override
    {
        FeatureList features;
        features.reserve(inputs.size());
        for (auto& input : inputs) features.push_back(std::move(input.featureContainer));
        std::vector<ImmutableString> names;
        names.reserve(outputs.size());
        for (auto& output : outputs) names.push_back(std::move(output.outputFeatureName));

        Change(+1);
        // Counts the inference as finished once, whether it ran or its task was dropped (every
        // future gone before it started, or the executor refused it).
        struct Ticket {
            explicit Ticket(ModelEvaluator* evaluator) : e(evaluator) {}
            Ticket(const Ticket&) = delete;
            Ticket& operator=(const Ticket&) = delete;
            ~Ticket() { Close(); }
            void Close()
            {
                if (std::exchange(open, false)) e->Change(-1);
            }
            InterfaceRef<ModelEvaluator> e;
            bool open = true;
        };
        auto ticket = std::make_shared<Ticket>(this);
        return za::CallAsyncForFuture<FeatureList>(
            GetInferenceExecutor(),
            [ticket, features = std::move(features), names = std::move(names)](const za::Promise<FeatureList>&) {
                // Closed before the future completes, so that a caller who saw every future
                // complete also saw the last report.
                struct Done {
                    Ticket& t;
                    ~Done() { t.Close(); }
                } done{*ticket};
                return ticket->e->Evaluate(features, names);
            });
    }

    void RegisterThrottleFxn(std::function<void(std::size_t)> throttle) override
    {
        std::lock_guard lock(mutex_);
        throttle_ = std::move(throttle);
    }

private:
    FeatureList Evaluate(const FeatureList& inputs, const std::vector<ImmutableString>& names) const
    {
        for (const auto& input : inputs)
            if (!input.feature)
                throw zel::zel_exception("model " + Utf8(id_) + ": input \"" + Utf8(input.featureName) + "\" has no feature",
                                         zel::result::kInvalidArgument);
        FeatureList answered = model_(inputs, names);
        if (names.empty()) return answered;
        // The requested outputs, in the order requested.
        FeatureList result;
        result.reserve(names.size());
        for (const auto& name : names) {
            const IMLEvaluator::FeatureContainer* found = nullptr;
            for (const auto& a : answered)
                if (a.featureName == name) {
                    found = &a;
                    break;
                }
            if (!found)
                throw zel::zel_exception("model " + Utf8(id_) + " answered no output \"" + Utf8(name) + "\"",
                                         zel::result::kInvalidArgument);
            result.push_back(*found);
        }
        return result;
    }

    // The count changes and is reported under one lock, so reports arrive in the order of the
    // changes and the last one tells the count as it stands (workers finish on several threads).
    // Recursive: a throttle function may queue an inference itself.
    void Change(int delta)
    {
        std::lock_guard lock(mutex_);
        pending_ = delta > 0 ? pending_ + 1 : pending_ - 1;
        if (throttle_) throttle_(pending_);
    }

    ImmutableString id_;
    ModelFunction model_;
    std::recursive_mutex mutex_;
    std::size_t pending_ = 0;
    std::function<void(std::size_t)> throttle_;
};

}  // namespace

bool RegisterModel(const ImmutableString& modelID, ModelFunction model)
{
    if (!model) return false;
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    return r.models.emplace(modelID.ToString(), std::move(model)).second;
}

bool UnregisterModel(const ImmutableString& modelID)
{
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    return r.models.erase(modelID.ToString()) != 0;
}

ModelFunction ReplaceModel(const ImmutableString& modelID, ModelFunction model)
{
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    ModelFunction previous;
    auto it = r.models.find(modelID.ToString());
    if (it != r.models.end()) {
        previous = std::move(it->second);
        if (model)
            it->second = std::move(model);
        else
            r.models.erase(it);
    } else if (model) {
        r.models.emplace(modelID.ToString(), std::move(model));
    }
    return previous;
}

za::Future<InterfaceRef<IModelEvaluator>> GetModelEvaluatorRef(const ImmutableString& modelID, EvaluatorType,
                                                              EvaluatorPriority)
{
    ModelFunction model;
    {
        auto& r = GetRegistry();
        std::lock_guard lock(r.mutex);
        auto it = r.models.find(modelID.ToString());
        if (it != r.models.end()) model = it->second;
    }
    if (!model)
        return za::MakeExceptionFuture<InterfaceRef<IModelEvaluator>>(
            {}, std::make_exception_ptr(zel::zel_exception(
                    "no model is registered under the ID \"" + Utf8(modelID) + "\"", kModelNotFound)));
    return za::MakeValueFuture<InterfaceRef<IModelEvaluator>>(
        {}, InterfaceRef<IModelEvaluator>(new ModelEvaluator(modelID, std::move(model))));
}

namespace utility {
InterfaceRef<IMLFeature> CreateFeatureForAudioBuffer(const std::shared_ptr<zel::allocator::RecycledMemory>& memory,
                                                     std::uint64_t channels, std::uint32_t frames,
                                                     const zel::utility::Guid& identifier)
{
    return zelml::CreateTensorFeatureOverMemory(memory, channels, frames, identifier);
}
}  // namespace utility

}  // namespace zelmlprocessing
