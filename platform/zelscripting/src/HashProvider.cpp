/*
 * Keeps hash functions by name in one map under a mutex; registrars fill it and lookups read it.
 */
#include "zelscripting/HashProvider.h"

#include <map>
#include <mutex>

namespace zelscripting {
namespace {
struct Providers {
    std::mutex mutex;
    std::map<std::string, HashProviderFunction> byName;
};
Providers& GetProviders()
{
    // Built on first use, so a registrar that runs during static initialization finds it ready.
    static Providers providers;
    return providers;
}
}  // namespace

HashProviderRegistrar::HashProviderRegistrar(const std::string& name, HashProviderFunction provider)
{
    auto& providers = GetProviders();
    std::lock_guard lock(providers.mutex);
    // A later registration under the same name replaces the earlier one.
    providers.byName[name] = std::move(provider);
}

const HashProviderFunction* FindHashProvider(const std::string& name)
{
    auto& providers = GetProviders();
    std::lock_guard lock(providers.mutex);
    const auto it = providers.byName.find(name);
    // The address stays good after unlocking because map entries do not move when others are
    // added.
    return it == providers.byName.end() ? nullptr : &it->second;
}

}  // namespace zelscripting
