#pragma once
// The script class "WaveFile": a path to a WAVE file whose metadata properties open the file
// anew at every read.
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelscripting/ScriptDefinitions.h"

namespace zelaudiofilters::scripting {

class ZELAUDIOFILTERS_EXPORT WaveFileObject : public zelscripting::ScriptObject {
public:
    WaveFileObject() : ScriptObject(GetClassname(), 0) {}
    static std::string GetClassname() { return "WaveFile"; }
    static std::string GetDescription() { return "Represents a wave file on disk and can be used to retrieve basic metadata."; }
    static void DefineObject(zelscripting::ScriptDefinitionContext& context);

    // Stores the path unchecked.
    bool SetFilePath(const WString& path);
    WString GetFilePath() const { return path_; }
    // Each opens the file; a path that does not open as a WAVE file throws ScriptException 16.
    std::int64_t GetSampleCount() const;
    std::uint32_t GetSampleRate() const;
    std::uint32_t GetBitDepth() const;
    zelscripting::ScriptObjectRef GetChannelLayout() const;
    // A handle owned by the caller; throws as the getters do.
    zelaudiofile::WaveFile* OpenWaveFile() const;

private:
    WString path_;
};

}  // namespace zelaudiofilters::scripting
