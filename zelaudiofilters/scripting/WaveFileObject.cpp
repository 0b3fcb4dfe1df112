/*
 * Gives scripts a wave file's metadata by holding nothing but its path. Each metadata getter opens
 * the file through OpenWaveFile, reads one value and closes it again, so successive reads can
 * differ if the file changes in between. A file that does not open surfaces as a script exception
 * from the getter, not from the constructor.
 */
#include "zelaudiofilters/scripting/WaveFileObject.h"

#include <cstring>
#include <fstream>

#include "zelmediatypes/scripting/AudioChannelLayoutObject.h"

namespace zelaudiofilters::scripting {

using namespace zelscripting;
using zelaudiofile::WaveFile;

namespace {
constexpr unsigned kReadOnly = 0x80000;
constexpr int kFileError = 16;
}  // namespace

void WaveFileObject::DefineObject(ScriptDefinitionContext& context)
{
    context.AddNamespace("zelaudiofilters", 0);
    context.AddNamespace("WaveFile", 0x10000);
    // The script constructor is simply SetFilePath, which accepts any path; a missing file shows
    // only when a metadata property is first read.
    context.DefineConstructor(
        {ParameterType<WString>("filePath", {}, "Create a new wave file object referencing a file on disk.")},
        Bind(&WaveFileObject::SetFilePath));
    context.DefineProperty("filePath", PropertyType<WString>(), BindGetter(&WaveFileObject::GetFilePath), {},
                           "The file path of the referenced wave file.", kReadOnly);
    context.DefineProperty("sampleCount", PropertyType<std::int64_t>(), BindGetter(&WaveFileObject::GetSampleCount), {},
                           "The sample count of the referenced wave file.", kReadOnly);
    context.DefineProperty("sampleRate", PropertyType<std::uint32_t>(), BindGetter(&WaveFileObject::GetSampleRate), {},
                           "The sample rate of the referenced wave file.", kReadOnly);
    context.DefineProperty("bitDepth", PropertyType<std::uint32_t>(), BindGetter(&WaveFileObject::GetBitDepth), {},
                           "The bit depth of the referenced wave file.", kReadOnly);
    context.DefineProperty("channelLayout", PropertyType<ScriptObjectRef>(), BindGetter(&WaveFileObject::GetChannelLayout), {},
                           "The channel layout of the referenced wave file.", kReadOnly);
}

bool WaveFileObject::SetFilePath(const WString& path)
{
    path_ = path;
    return true;
}

namespace {

// Whether the file at path holds an AIFF or AIFC header, which script objects do not read.
bool IsAiff(const std::string& path)
{
    // An IFF header is "FORM" in bytes 0 to 3, a size in 4 to 7, which is skipped, and the form
    // type in 8 to 11. A missing file or one shorter than 12 bytes fails the read and counts as
    // not AIFF.
    char header[12] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(header, sizeof header) && std::memcmp(header, "FORM", 4) == 0 &&
           (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0);
}

}  // namespace

WaveFile* WaveFileObject::OpenWaveFile() const
{
    WaveFile::OpenStatus status;
    auto file = WaveFile::Open(path_, &status, false);
    // The header is probed only after opening has failed, and only to give the message a more
    // precise reason; the exception code is the same either way.
    if (!file) {
        const std::string path = zel::string::UTF16to8(path_);
        throw ScriptException(kFileError, "could not open the wave file '" + path + "'" +
                                              (IsAiff(path) ? ": it is an AIFF file; script objects read WAVE files only" : ""));
    }
    return file.release();
}

std::int64_t WaveFileObject::GetSampleCount() const
{
    // The temporary unique_ptr takes over the released handle and lives until the end of the full
    // expression, so the file closes after the value is read, also if the read throws.
    return std::unique_ptr<WaveFile>(OpenWaveFile())->GetSampleCount();
}

std::uint32_t WaveFileObject::GetSampleRate() const
{
    return std::unique_ptr<WaveFile>(OpenWaveFile())->GetSampleRate();
}

std::uint32_t WaveFileObject::GetBitDepth() const
{
    return static_cast<std::uint32_t>(std::unique_ptr<WaveFile>(OpenWaveFile())->GetBitDepth());
}

ScriptObjectRef WaveFileObject::GetChannelLayout() const
{
    // The layout is held by value because the file is already closed when the next statement runs.
    // The initialiser below captures it by reference and so must run before this method returns.
    const auto layout = std::unique_ptr<WaveFile>(OpenWaveFile())->GetChannelLayout();
    using zelmediatypes::scripting::AudioChannelLayoutObject;
    return utils::CreateScriptObject(GetContextHdl(), AudioChannelLayoutObject::GetClassname(),
                                     [&](ScriptObject& object) { AudioChannelLayoutObject::Initialize(object, layout); });
}

namespace {
const ScriptObjectDefinitionRegistrar kRegistrar(ScriptObjectDefinitionInitiator<WaveFileObject>{});
}

}  // namespace zelaudiofilters::scripting
