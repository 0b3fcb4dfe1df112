#pragma once
// A value with a flag that tells whether it was given: an optional setting passed by value.
namespace zelcore {

template <class T>
class checked_value {
public:
    checked_value() = default;
    // Set: holds value.
    explicit checked_value(const T& value) : value_(value), set_(true) {}
    checked_value(const T& value, bool set) : value_(value), set_(set) {}

    bool is_set() const { return set_; }
    const T& get() const { return value_; }
    // The value when set, otherwise fallback.
    T value_or(const T& fallback) const { return set_ ? value_ : fallback; }

private:
    T value_{};
    bool set_ = false;
};

}  // namespace zelcore
