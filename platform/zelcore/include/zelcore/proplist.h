#pragma once
// A property list: named values (UTF-8 keys) of a few plain kinds, in insertion order.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zelcore/allocator.h"

namespace zel {

class PropList {
public:
    using Item = std::variant<bool, std::int64_t, double, float, WString, std::string>;

    // Sets the value of key, replacing an earlier one in its place.
    void SetValue(const std::string& key, Item value)
    {
        for (auto& [k, v] : items_)
            if (k == key) {
                v = std::move(value);
                return;
            }
        items_.emplace_back(key, std::move(value));
    }
    const Item* GetValue(const std::string& key) const
    {
        for (const auto& [k, v] : items_)
            if (k == key) return &v;
        return nullptr;
    }
    const std::vector<std::pair<std::string, Item>>& GetItems() const { return items_; }

private:
    std::vector<std::pair<std::string, Item>> items_;
};

}  // namespace zel
