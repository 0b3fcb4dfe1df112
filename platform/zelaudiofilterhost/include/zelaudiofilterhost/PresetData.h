/*
 * Carries both payloads side by side: filling the chunk or the list leaves the type and the other
 * payload alone, so whoever fills one also sets the matching type, as readers choose by type.
 */
#pragma once
#include <cstddef>
#include <cstdint>

#include "zelcore/allocator.h"

namespace zelaudiofilterhost {

// Stored settings of one filter: a list of normalised values with a preset version
// (type 0), or a binary chunk (type 1).
class PresetData {
public:
    enum Type : int { kParameterList = 0, kChunk = 1 };

    const zel::Vector<std::uint8_t>& GetChunkData() const { return chunk_; }
    void SetChunkData(const std::uint8_t* data, std::size_t size)
    {
        // A null pointer counts as no data whatever the size says, so the chunk ends up empty and
        // no range is formed from null.
        chunk_.assign(data, data + (data ? size : 0));
    }
    int GetPresetType() const { return type_; }
    void SetPresetType(int type) { type_ = type; }
    float GetVersion() const { return version_; }
    void SetVersion(float version) { version_ = version; }
    const zel::Vector<float>& GetParamList() const { return params_; }
    zel::Vector<float>& GetParamList() { return params_; }
    void SetParamList(const zel::Vector<float>& values) { params_ = values; }
    const zel::WString& GetName() const { return name_; }
    void SetName(const zel::WString& name) { name_ = name; }

    // Compares every field, including the name and the payload that the type does not select.
    bool operator==(const PresetData&) const = default;

private:
    zel::Vector<std::uint8_t> chunk_;
    zel::Vector<float> params_;
    zel::WString name_;
    int type_ = kParameterList;
    float version_ = 0.0f;
};

}  // namespace zelaudiofilterhost
