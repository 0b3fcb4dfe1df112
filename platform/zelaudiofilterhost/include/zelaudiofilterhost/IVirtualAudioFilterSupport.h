#pragma once
// What a test effect offers the scripting side: wave files bound to its input and output, and
// a latency. Binding calls are meant for a suspended effect.
#include <cstdint>

#include "zelcore/allocator.h"

namespace zelaudiofilterhost {

class IVirtualAudioFilterSupport {
public:
    virtual bool IsSupported() const = 0;
    virtual bool SetInputFile(const zel::WString& path) = 0;
    virtual bool ResetInputFile() = 0;
    virtual bool SetOutputFile(const zel::WString& path) = 0;
    virtual bool ResetOutputFile() = 0;
    virtual int GetInitialDelay() const = 0;
    virtual bool SetLatency(std::uint32_t frames) = 0;

protected:
    ~IVirtualAudioFilterSupport() = default;
};

}  // namespace zelaudiofilterhost
