/*
 * Keeps the process-wide registry of audio filters and the table that maps legacy IDs to current
 * ones. Registrars add a pair of callables to the factory; lookups resolve the ID through the
 * descriptor manager, build descriptors on demand and then call the matching filter callable.
 * Initialize and Terminate keep a nesting count beside this.
 */
#include "zelaudiofilterhost/Registration.h"

namespace zelaudiofilterhost {

AudioFilterDescriptor::AudioFilterDescriptor(const zel::WString& title, int version, int category,
                                             const zel::WString& uniqueID, const zel::utility::Guid& guid,
                                             bool firstFlag, int initializationType, bool secondFlag,
                                             int renderContext)
    : title_(title),
      version_(version),
      category_(category),
      uniqueID_(uniqueID),
      guid_(guid),
      firstFlag_(firstFlag),
      initializationType_(initializationType),
      secondFlag_(secondFlag),
      renderContext_(renderContext)
{
}

AudioFilterFactory& AudioFilterFactory::GetInstance()
{
    // Built on first use, so registrars that are static objects elsewhere can register whatever
    // the order of static initialization.
    static AudioFilterFactory instance;
    return instance;
}

// The descriptor callable is not run here but at the first lookup that reaches the entry.
// Duplicates are kept, and the earliest one wins in Find.
void AudioFilterFactory::Register(DescriptorCallable descriptor, FilterCallable filter)
{
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::move(descriptor), std::move(filter), nullptr});
}

// The caller must hold mutex_ and use the returned pointer only while holding it. ResolveID takes
// the manager's own mutex inside this one, so the manager must not call the factory while its
// mutex is held. A descriptor callable that returned null is tried again next time.
AudioFilterFactory::Entry* AudioFilterFactory::Find(const zel::WString& id)
{
    const zel::WString current = AudioFilterDescriptorManager::GetInstance().ResolveID(id);
    for (auto& entry : entries_) {
        if (!entry.cached && entry.descriptor) entry.cached = entry.descriptor();
        if (entry.cached && entry.cached->GetUniqueID() == current) return &entry;
    }
    return nullptr;
}

std::shared_ptr<AudioFilter> AudioFilterFactory::CreateAudioFilter(const zel::WString& id)
{
    FilterCallable create;
    {
        std::lock_guard lock(mutex_);
        Entry* entry = Find(id);
        if (!entry || !entry->filter) return {};
        // Copied so that the callable runs after the lock is released; creating a filter may take
        // long or use the factory again. It receives the ID as requested, which can be a legacy
        // one.
        create = entry->filter;
    }
    return create(id);
}

std::shared_ptr<AudioFilterDescriptor> AudioFilterFactory::GetDescriptor(const zel::WString& id)
{
    std::lock_guard lock(mutex_);
    Entry* entry = Find(id);
    return entry ? entry->cached : nullptr;
}

std::vector<std::shared_ptr<AudioFilterDescriptor>> AudioFilterFactory::GetDescriptors()
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<AudioFilterDescriptor>> out;
    for (auto& entry : entries_) {
        if (!entry.cached && entry.descriptor) entry.cached = entry.descriptor();
        if (entry.cached) out.push_back(entry.cached);
    }
    return out;
}

AudioFilterRegistrar::AudioFilterRegistrar(DescriptorCallable descriptor, FilterCallable filter)
{
    AudioFilterFactory::GetInstance().Register(std::move(descriptor), std::move(filter));
}

AudioFilterDescriptorManager& AudioFilterDescriptorManager::GetInstance()
{
    static AudioFilterDescriptorManager instance;
    return instance;
}

void AudioFilterDescriptorManager::AddLegacyToCurrentIDMapping(const zel::WString& legacyID,
                                                               const zel::WString& currentID)
{
    std::lock_guard lock(mutex_);
    // Each legacy ID has one entry, so mapping it again replaces the target.
    for (auto& [legacy, current] : legacy_) {
        if (legacy == legacyID) {
            current = currentID;
            return;
        }
    }
    legacy_.emplace_back(legacyID, currentID);
}

// Follows a single step: with A mapped to B and B to C, A resolves to B. An unmapped ID is
// returned unchanged.
zel::WString AudioFilterDescriptorManager::ResolveID(const zel::WString& id) const
{
    std::lock_guard lock(mutex_);
    for (const auto& [legacy, current] : legacy_)
        if (legacy == id) return current;
    return id;
}

std::vector<zel::WString> AudioFilterDescriptorManager::GetLegacyIDs(const zel::WString& currentID) const
{
    std::lock_guard lock(mutex_);
    std::vector<zel::WString> out;
    for (const auto& [legacy, current] : legacy_)
        if (current == currentID) out.push_back(legacy);
    return out;
}

std::vector<std::shared_ptr<AudioFilterDescriptor>> AudioFilterDescriptorManager::GetDescriptors() const
{
    return AudioFilterFactory::GetInstance().GetDescriptors();
}

namespace {
int gInitializeCount = 0;
}

bool Initialize(bool)
{
    // Only the call that finds the count at zero records its thread as the main one, so that call
    // has to come from the main thread.
    if (gInitializeCount++ == 0) SetMainThreadID(std::this_thread::get_id());
    return true;
}

void Terminate()
{
    // Surplus calls are ignored, so the count never goes below zero.
    if (gInitializeCount > 0) --gInitializeCount;
}

int GetInitializeCount()
{
    return gInitializeCount;
}

}  // namespace zelaudiofilterhost
