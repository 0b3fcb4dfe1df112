#pragma once
// Model features of the machine-learning layer: reference-counted values handed to and
// answered by models, with a tensor accessor for float tensors.
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "zelcore/allocator.h"
#include "zelcore/guid.h"
#include "zelcore/immutablestring.h"
#include "zelcore/refcounted.h"

namespace zelml {

template <class T>
using InterfaceRef = boost::intrusive_ptr<T>;

// A model input or output value.
class IMLFeature : public zel::RefCounted {
public:
    // The interface with the given identifier, or null; the pointer lives as long as the feature.
    virtual void* QueryInterface(const zel::utility::Guid& iid) = 0;
};

// A float tensor: its shape and its samples (row-major, the last dimension fastest).
class ITensorMLFeatureAccessor {
public:
    static constexpr zel::utility::Guid kIID{0xCC2B8B62, 0xB3D1, 0x4B56, 0x83, 0xC9, 0xC4, 0xE8, 0x52, 0x07, 0xB2, 0xB7};
    virtual std::vector<std::int64_t> GetShape() const = 0;
    virtual const float* GetData() const = 0;
    virtual float* GetMutableData() = 0;
    // The number of floats the shape spans.
    virtual std::size_t GetElementCount() const = 0;

protected:
    ~ITensorMLFeatureAccessor() = default;
};

// The interface I of feature (by I::kIID), or null.
template <class I>
I* QueryFeatureInterface(const InterfaceRef<IMLFeature>& feature)
{
    return feature ? static_cast<I*>(feature->QueryInterface(I::kIID)) : nullptr;
}

class IMLEvaluator {
public:
    struct FeatureContainer {
        zel::utility::ImmutableString featureName;
        InterfaceRef<IMLFeature> feature;
    };
};

// A new float tensor of the shape, zeroed. Negative dimensions count as 0.
InterfaceRef<IMLFeature> CreateTensorFeature(const std::vector<std::int64_t>& shape);

// A float tensor over memory that it shares (not copies): shape {channels, frames}, at least
// channels * frames floats of memory. The identifier names the content.
InterfaceRef<IMLFeature> CreateTensorFeatureOverMemory(std::shared_ptr<zel::allocator::RecycledMemory> memory,
                                                       std::uint64_t channels, std::uint32_t frames,
                                                       const zel::utility::Guid& identifier);

}  // namespace zelml
