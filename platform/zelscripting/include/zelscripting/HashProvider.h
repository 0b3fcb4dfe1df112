#pragma once
// Hash providers: named functions that feed the bytes of what a script names (a file, say) to
// a consumer; scripts call hash(providerName, ...) and get a digest of those bytes.
#include <cstddef>
#include <functional>
#include <string>

#include "zelscripting/ScriptValue.h"

namespace zelscripting {

using HashConsumer = std::function<void(const void* bytes, std::size_t count)>;
using HashProviderFunction = std::function<void(const HashConsumer& consumer, const ValueList& arguments)>;

class HashProviderRegistrar {
public:
    HashProviderRegistrar(const std::string& name, HashProviderFunction provider);
};

// The provider of the name, or null.
const HashProviderFunction* FindHashProvider(const std::string& name);

}  // namespace zelscripting
