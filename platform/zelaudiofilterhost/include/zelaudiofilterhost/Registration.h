#pragma once
// Effect registration: descriptors, registrars, the factory and legacy-ID mappings.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "zelaudiofilterhost/AudioFilter.h"
#include "zelcore/guid.h"

namespace zelaudiofilterhost {

class AudioFilterDescriptor {
public:
    AudioFilterDescriptor(const zel::WString& title, int version, int category, const zel::WString& uniqueID,
                          const zel::utility::Guid& guid, bool isOffline, int initializationType,
                          bool isSimple, int renderContext);

    const zel::WString& GetTitle() const { return title_; }
    int GetVersion() const { return version_; }
    int GetCategory() const { return category_; }
    const zel::WString& GetUniqueID() const { return uniqueID_; }
    const zel::utility::Guid& GetGuid() const { return guid_; }
    bool GetFirstFlag() const { return firstFlag_; }
    int GetInitializationType() const { return initializationType_; }
    bool GetSecondFlag() const { return secondFlag_; }
    int GetRenderContext() const { return renderContext_; }

    void SetSupportsMono(bool on) { mono_ = on; }
    void SetSupportsStereo(bool on) { stereo_ = on; }
    void SetSupports51(bool on) { surround51_ = on; }
    void SetSupportsMulti(bool on) { multi_ = on; }
    void SetHidden(bool on) { hidden_ = on; }
    bool SupportsMono() const { return mono_; }
    bool SupportsStereo() const { return stereo_; }
    bool Supports51() const { return surround51_; }
    bool SupportsMulti() const { return multi_; }
    bool IsHidden() const { return hidden_; }

private:
    zel::WString title_;
    int version_, category_;
    zel::WString uniqueID_;
    zel::utility::Guid guid_;
    bool firstFlag_;
    int initializationType_;
    bool secondFlag_;
    int renderContext_;
    // The host's defaults: mono and stereo supported.
    bool mono_ = true, stereo_ = true, surround51_ = false, multi_ = false, hidden_ = false;
};

using DescriptorCallable = std::function<std::shared_ptr<AudioFilterDescriptor>()>;
using FilterCallable = std::function<std::shared_ptr<AudioFilter>(const zel::WString&)>;

// Resolves IDs and creates filters from everything registered.
class AudioFilterFactory {
public:
    static AudioFilterFactory& GetInstance();

    void Register(DescriptorCallable descriptor, FilterCallable filter);
    // Legacy IDs resolve to their current ID first. Empty when nothing matches.
    std::shared_ptr<AudioFilter> CreateAudioFilter(const zel::WString& id);
    std::shared_ptr<AudioFilterDescriptor> GetDescriptor(const zel::WString& id);
    std::vector<std::shared_ptr<AudioFilterDescriptor>> GetDescriptors();

private:
    struct Entry {
        DescriptorCallable descriptor;
        FilterCallable filter;
        std::shared_ptr<AudioFilterDescriptor> cached;
    };
    Entry* Find(const zel::WString& id);

    std::recursive_mutex mutex_;
    std::vector<Entry> entries_;
};

class AudioFilterRegistrar {
public:
    AudioFilterRegistrar(DescriptorCallable descriptor, FilterCallable filter);
};

class AudioFilterDescriptorManager {
public:
    static AudioFilterDescriptorManager& GetInstance();

    void AddLegacyToCurrentIDMapping(const zel::WString& legacyID, const zel::WString& currentID);
    // The current ID for a legacy one (exact text match); other IDs come back unchanged.
    zel::WString ResolveID(const zel::WString& id) const;
    std::vector<zel::WString> GetLegacyIDs(const zel::WString& currentID) const;
    std::vector<std::shared_ptr<AudioFilterDescriptor>> GetDescriptors() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<zel::WString, zel::WString>> legacy_;
};

// Start and stop of the host library, counted. The first Initialize makes the calling thread
// the main thread.
bool Initialize(bool offline);
void Terminate();
int GetInitializeCount();

}  // namespace zelaudiofilterhost
