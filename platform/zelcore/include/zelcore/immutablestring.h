/*
 * Wraps constant text in a reference-counted buffer, so copying the wrapper is cheap while reading
 * it out copies the text.
 */
#pragma once
#include <memory>

#include "zelcore/allocator.h"

namespace zel::utility {

// A shared constant string; copies share one buffer.
class ImmutableString {
public:
    ImmutableString() = default;
    explicit ImmutableString(const WString& text) : text_(std::make_shared<const WString>(text)) {}

    static ImmutableString _PrivateCreateStatic(const wchar_t* text) { return ImmutableString(WString(text)); }

    WString ToString() const { return text_ ? *text_ : WString(); }
    operator WString() const { return ToString(); }
    // Compares text, not buffers, so a default-constructed object equals one built from empty
    // text.
    bool operator==(const ImmutableString& other) const { return ToString() == other.ToString(); }

private:
    std::shared_ptr<const WString> text_;
};

}  // namespace zel::utility
