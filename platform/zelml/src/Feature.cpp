/*
 * Makes float tensors, handed out as IMLFeature and accessed through the ITensorMLFeatureAccessor
 * that QueryInterface yields. One factory allocates the memory, the other shares a buffer it is
 * given; both run the shape through ElementCount first, so the stored count matches the stored
 * shape. The tensor's shared_ptr keeps the samples alive as long as the tensor.
 */
#include "zelml/Feature.h"

#include <limits>
#include <new>
#include <utility>

#include "zelcore/exceptions.h"

namespace zelml {
namespace {

class TensorFeature final : public IMLFeature, public ITensorMLFeatureAccessor {
public:
    TensorFeature(std::vector<std::int64_t> shape, std::size_t count,
                  std::shared_ptr<zel::allocator::RecycledMemory> memory, const zel::utility::Guid& identifier)
        : shape_(std::move(shape)), count_(count), memory_(std::move(memory)), identifier_(identifier)
    {
    }

    void* QueryInterface(const zel::utility::Guid& iid) override
    {
        // Cast before the conversion to void*: with two bases the accessor's address can differ
        // from this.
        if (iid == ITensorMLFeatureAccessor::kIID) return static_cast<ITensorMLFeatureAccessor*>(this);
        return nullptr;
    }
    std::vector<std::int64_t> GetShape() const override { return shape_; }
    const float* GetData() const override { return Data(); }
    float* GetMutableData() override { return Data(); }
    std::size_t GetElementCount() const override { return count_; }

private:
    float* Data() const { return memory_ ? static_cast<float*>(memory_->GetData()) : nullptr; }

    std::vector<std::int64_t> shape_;
    std::size_t count_;
    std::shared_ptr<zel::allocator::RecycledMemory> memory_;
    zel::utility::Guid identifier_;
};

// Sets negative dimensions to 0 in the caller's vector: {2, -1} becomes {2, 0} and counts 0. An
// empty shape counts 1.
std::size_t ElementCount(std::vector<std::int64_t>& shape)
{
    std::size_t count = 1;
    for (auto& d : shape) {
        if (d < 0) d = 0;
        const auto n = static_cast<std::size_t>(d);
        // Dividing the limit keeps the test itself from overflowing and leaves room for count *
        // sizeof(float) in the callers.
        if (n != 0 && count > std::numeric_limits<std::size_t>::max() / sizeof(float) / n) throw std::bad_alloc();
        count *= n;
    }
    return count;
}

}  // namespace

InterfaceRef<IMLFeature> CreateTensorFeature(const std::vector<std::int64_t>& shape)
{
    auto dims = shape;
    const std::size_t count = ElementCount(dims);
    auto memory = std::make_shared<zel::allocator::RecycledMemory>(count * sizeof(float));
    return InterfaceRef<IMLFeature>(new TensorFeature(std::move(dims), count, std::move(memory), {}));
}

InterfaceRef<IMLFeature> CreateTensorFeatureOverMemory(std::shared_ptr<zel::allocator::RecycledMemory> memory,
                                                       std::uint64_t channels, std::uint32_t frames,
                                                       const zel::utility::Guid& identifier)
{
    // A larger value would turn negative in the cast, and ElementCount would then silently make it
    // 0.
    if (channels > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw zel::zel_exception("tensor shape out of range", zel::result::kInvalidArgument);
    std::vector<std::int64_t> shape{static_cast<std::int64_t>(channels), static_cast<std::int64_t>(frames)};
    const std::size_t count = ElementCount(shape);
    // Null memory is accepted for an empty tensor only; 2 channels of 480 frames need at least 960
    // floats.
    if (count != 0 && (!memory || memory->GetSize() < count * sizeof(float)))
        throw zel::zel_exception("tensor memory smaller than its shape", zel::result::kInvalidArgument);
    return InterfaceRef<IMLFeature>(new TensorFeature(std::move(shape), count, std::move(memory), identifier));
}

}  // namespace zelml
