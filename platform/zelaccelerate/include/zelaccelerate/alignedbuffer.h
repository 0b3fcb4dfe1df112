#pragma once
// A fixed-size float array aligned to 64 bytes (a cache line, and any SIMD width), zeroed when
// made. Allocating is for set-up paths; the processing path only reads and writes the data.
#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

namespace accelerate {

class AlignedBuffer {
public:
    static constexpr std::size_t kAlignment = 64;

    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t count) { Resize(count); }
    ~AlignedBuffer() { Free(); }
    AlignedBuffer(AlignedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept
    {
        if (this != &other) {
            Free();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // A new zeroed array of count floats; the old contents are dropped.
    void Resize(std::size_t count)
    {
        Free();
        if (count == 0) return;
        data_ = static_cast<float*>(::operator new(count * sizeof(float), std::align_val_t(kAlignment)));
        size_ = count;
        Clear();
    }
    void Clear() { std::fill(data_, data_ + size_, 0.0f); }

    float* data() { return data_; }
    const float* data() const { return data_; }
    std::size_t size() const { return size_; }
    float& operator[](std::size_t i) { return data_[i]; }
    const float& operator[](std::size_t i) const { return data_[i]; }

private:
    void Free()
    {
        if (data_) ::operator delete(data_, std::align_val_t(kAlignment));
        data_ = nullptr;
        size_ = 0;
    }

    float* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace accelerate
