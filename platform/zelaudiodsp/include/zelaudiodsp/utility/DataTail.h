#pragma once
// Planar sample storage with a history: per channel one 64-byte aligned plane of a block length
// plus a tail length. It serves two uses:
//  - as a linear buffer: Append writes frames at the fill position, the planes are read or
//    written directly through GetChannel / GetChannels;
//  - as a circular history (a delay line over blocks): AppendCircular writes the newest frames,
//    ExtractCircular reads frames back by their age. The history holds block length + tail
//    length frames, so a block of up to the block length can be read back delayed by up to the
//    tail length.
// Sizing allocates (not for the processing path); appending, extracting and filling do not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "zelcore/allocator.h"

namespace dsp {

template <class T>
class DataTailT {
public:
    static constexpr std::size_t kAlignment = 64;  // bytes; each plane starts on this boundary

    DataTailT() { Link(); }
    DataTailT(const DataTailT& other)
        : channels_(other.channels_), sampleRate_(other.sampleRate_), blockLength_(other.blockLength_),
          tailLength_(other.tailLength_), stride_(other.stride_), fill_(other.fill_), write_(other.write_),
          storage_(other.storage_.size(), T{})
    {
        // The copy's storage may sit at another alignment offset: copy plane by plane.
        Link();
        for (std::size_t c = 0; c < channels_; ++c) std::copy_n(other.planes_[c], Capacity(), planes_[c]);
    }
    DataTailT& operator=(const DataTailT& other)
    {
        if (this != &other) {
            DataTailT copy(other);
            Swap(copy);
        }
        return *this;
    }
    DataTailT(DataTailT&& other) noexcept { Swap(other); }
    DataTailT& operator=(DataTailT&& other) noexcept
    {
        Swap(other);
        return *this;
    }
    virtual ~DataTailT() = default;

    // Changes the block length and keeps the stored history: the newest min(old, new capacity)
    // frames of each plane survive, in order, and the circular head follows them.
    virtual void SetBlockLength(int blockLength)
    {
        Resize(channels_, ToCount(blockLength), tailLength_, false);
    }

    // Sizes channels planes of blockLength + tailLength frames. With clear set every sample is
    // zero and the fill and circular positions restart; otherwise the newest frames of the
    // surviving channels are kept as SetBlockLength keeps them. Negative values count as 0.
    void SetTailMode(int channels, int sampleRate, int blockLength, int tailLength, bool clear)
    {
        sampleRate_ = sampleRate;
        Resize(ToCount(channels), ToCount(blockLength), ToCount(tailLength), clear);
    }

    // Zeroes every plane and restarts the fill and circular positions.
    void Reset()
    {
        std::fill(storage_.begin(), storage_.end(), T{});
        fill_ = 0;
        write_ = 0;
    }
    // Fills every plane, the whole capacity, with one value; the positions stay.
    void ResetToVal(T value)
    {
        for (std::size_t c = 0; c < channels_; ++c) std::fill(planes_[c], planes_[c] + Capacity(), value);
    }

    // Linear use: copies frames from planes[c] + planeOffset of every channel to the fill
    // position and advances it. Frames beyond the capacity are dropped; answers the number
    // of frames stored.
    int Append(const T* const* planes, int frames, int planeOffset)
    {
        const std::size_t room = Capacity() - fill_;
        const std::size_t n = std::min(ToCount(frames), room);
        if (n == 0 || planes == nullptr) return 0;
        const std::size_t offset = ToCount(planeOffset);
        for (std::size_t c = 0; c < channels_; ++c) std::copy_n(planes[c] + offset, n, planes_[c] + fill_);
        fill_ += n;
        return static_cast<int>(n);
    }
    int GetFill() const { return static_cast<int>(fill_); }
    // Moves the fill position (clamped to the capacity); samples are not touched.
    void SetFill(int frames) { fill_ = std::min(ToCount(frames), Capacity()); }

    // Circular use: writes frames from planes[c] + planeOffset of every channel as the newest
    // history. More frames than the capacity keep only the last capacity frames.
    void AppendCircular(const T* const* planes, int frames, int planeOffset)
    {
        const std::size_t capacity = Capacity();
        std::size_t n = ToCount(frames);
        if (n == 0 || capacity == 0 || planes == nullptr) return;
        std::size_t source = ToCount(planeOffset);
        if (n > capacity) {
            source += n - capacity;
            write_ = (write_ + n - capacity) % capacity;
            n = capacity;
        }
        const std::size_t first = std::min(n, capacity - write_);
        for (std::size_t c = 0; c < channels_; ++c) {
            std::copy_n(planes[c] + source, first, planes_[c] + write_);
            std::copy_n(planes[c] + source + first, n - first, planes_[c]);
        }
        write_ = (write_ + n) % capacity;
    }

    // Circular use: copies frames frames to planes[c] + planeOffset for every channel c whose
    // bit is set in channelMask (channels from 32 up are selected only by the all-ones mask).
    // The first frame read is the one `offset` frames before the end of the history (offset -1
    // is the newest frame; -(delay + frames) reads a block delayed by delay). Frames older
    // than the history or not yet written (offset + i >= 0) read as zero.
    void ExtractCircular(T* const* planes, int frames, int offset, int planeOffset, unsigned channelMask) const
    {
        const std::size_t n = ToCount(frames);
        if (n == 0 || planes == nullptr) return;
        const std::ptrdiff_t capacity = static_cast<std::ptrdiff_t>(Capacity());
        const std::size_t destination = ToCount(planeOffset);
        // Frame i has age -(offset + i); it is stored when 1 <= age <= capacity.
        const std::ptrdiff_t start = offset;
        const std::ptrdiff_t end = start + static_cast<std::ptrdiff_t>(n);  // one past the last
        const std::ptrdiff_t validBegin = std::max<std::ptrdiff_t>(start, -capacity);
        const std::ptrdiff_t validEnd = std::min<std::ptrdiff_t>(end, 0);
        for (std::size_t c = 0; c < channels_; ++c) {
            if (!Selected(c, channelMask)) continue;
            T* out = planes[c] + destination;
            if (validBegin >= validEnd) {
                std::fill_n(out, n, T{});
                continue;
            }
            const auto lead = static_cast<std::size_t>(validBegin - start);
            const auto count = static_cast<std::size_t>(validEnd - validBegin);
            std::fill_n(out, lead, T{});
            // Position of the frame with relative index validBegin (negative) in the ring.
            std::size_t read = static_cast<std::size_t>(
                (static_cast<std::ptrdiff_t>(write_) + validBegin + capacity) % capacity);
            const std::size_t first = std::min(count, static_cast<std::size_t>(capacity) - read);
            std::copy_n(planes_[c] + read, first, out + lead);
            std::copy_n(planes_[c], count - first, out + lead + first);
            std::fill(out + lead + count, out + n, T{});
        }
    }

    int GetNumChannels() const { return static_cast<int>(channels_); }
    int GetSampleRate() const { return sampleRate_; }
    int GetBlockLength() const { return static_cast<int>(blockLength_); }
    int GetTailLength() const { return static_cast<int>(tailLength_); }
    // The delay the buffer was configured with: its tail length.
    int GetDelay() const { return static_cast<int>(tailLength_); }
    // Frames per plane: block length + tail length.
    int GetCapacity() const { return static_cast<int>(Capacity()); }

    T* GetChannel(int channel) { return planes_[static_cast<std::size_t>(channel)]; }
    const T* GetChannel(int channel) const { return planes_[static_cast<std::size_t>(channel)]; }
    T* operator[](int channel) { return GetChannel(channel); }
    const T* operator[](int channel) const { return GetChannel(channel); }
    // One pointer per plane, for calls that take T* const*.
    T* const* GetChannels() { return planes_.data(); }
    const T* const* GetChannels() const { return planes_.data(); }

private:
    static constexpr std::size_t kAlignSamples = kAlignment / sizeof(T) > 0 ? kAlignment / sizeof(T) : 1;

    static std::size_t ToCount(int value) { return value > 0 ? static_cast<std::size_t>(value) : 0; }
    static bool Selected(std::size_t channel, unsigned mask)
    {
        if (mask == ~0u) return true;
        return channel < 32 && ((mask >> channel) & 1u) != 0;
    }
    std::size_t Capacity() const { return blockLength_ + tailLength_; }

    void Swap(DataTailT& other) noexcept
    {
        std::swap(channels_, other.channels_);
        std::swap(sampleRate_, other.sampleRate_);
        std::swap(blockLength_, other.blockLength_);
        std::swap(tailLength_, other.tailLength_);
        std::swap(stride_, other.stride_);
        std::swap(fill_, other.fill_);
        std::swap(write_, other.write_);
        storage_.swap(other.storage_);
        planes_.swap(other.planes_);
    }

    // Plane pointers into the storage, each on the alignment boundary.
    void Link()
    {
        planes_.assign(channels_, nullptr);
        if (storage_.empty()) storage_.resize(kAlignSamples);
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        const std::size_t misalignment = address % kAlignment;
        const std::size_t lead = misalignment == 0 ? 0 : (kAlignment - misalignment) / sizeof(T);
        for (std::size_t c = 0; c < channels_; ++c) planes_[c] = storage_.data() + lead + c * stride_;
    }

    void Resize(std::size_t channels, std::size_t blockLength, std::size_t tailLength, bool clear)
    {
        const std::size_t capacity = blockLength + tailLength;
        const std::size_t stride = (capacity + kAlignSamples - 1) / kAlignSamples * kAlignSamples;
        zel::Vector<T> storage(stride * channels + kAlignSamples, T{});
        DataTailT next;
        next.channels_ = channels;
        next.sampleRate_ = sampleRate_;
        next.blockLength_ = blockLength;
        next.tailLength_ = tailLength;
        next.stride_ = stride;
        next.storage_.swap(storage);
        next.Link();
        if (!clear && capacity > 0) {
            // The newest frames of each surviving channel, oldest first, at the start of the ring.
            const std::size_t oldCapacity = Capacity();
            const std::size_t keep = std::min(oldCapacity, capacity);
            const std::size_t kept = std::min(channels_, channels);
            for (std::size_t c = 0; c < kept && keep > 0; ++c) {
                std::size_t read = (write_ + oldCapacity - keep) % oldCapacity;
                for (std::size_t i = 0; i < keep; ++i) {
                    next.planes_[c][i] = planes_[c][read];
                    if (++read == oldCapacity) read = 0;
                }
            }
            next.write_ = keep % capacity;
            next.fill_ = std::min(fill_, capacity);
        }
        Swap(next);
    }

    std::size_t channels_ = 0;
    int sampleRate_ = 0;
    std::size_t blockLength_ = 0, tailLength_ = 0;
    std::size_t stride_ = 0;  // samples between plane starts
    std::size_t fill_ = 0;    // linear fill position
    std::size_t write_ = 0;   // circular write head: the slot after the newest frame
    zel::Vector<T> storage_;
    zel::Vector<T*> planes_;
};

using DataTail = DataTailT<float>;

}  // namespace dsp
