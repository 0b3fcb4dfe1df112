#pragma once
// Base of the convolution effects: built-in impulses or a file the user picks.
#include <utility>

#include "zelaudiofilters/framework/HXAudioFilterBase.h"
#include "zelcore/filesupport.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT ImpulseResponseAudioFilterBase : public HXAudioFilterBase {
public:
    using FileFormats = zel::Vector<std::pair<const char*, zel::Vector<WString>>>;

    ImpulseResponseAudioFilterBase(const WString& id, const WString& title, int maxChannelCount,
                                   std::size_t parameterCount);
    ~ImpulseResponseAudioFilterBase() override;

    // Format label keys with their file extensions.
    virtual FileFormats GetFileFormats() = 0;
    // Derived effects store and load the file, then call this, which tells the host that
    // every parameter may have changed.
    virtual void SetCustomImpulseFile(const zel::filesupport::File& file);
    virtual zel::filesupport::File GetCustomImpulseFile() = 0;
    virtual bool HasCustomImpulseFile() = 0;
    virtual bool HasCustomImpulseFileLoadError(WString& message) = 0;
    virtual bool IsCustomImpulseSelected() = 0;
};

namespace utility {
// "zelaudiofilters/wav" below the executable's directory (not checked for existence).
ZELAUDIOFILTERS_EXPORT zel::filesupport::Dir GetImpulsesDir();
}  // namespace utility

}  // namespace zelaudiofilters
