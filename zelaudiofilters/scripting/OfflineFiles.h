#pragma once
// The files an offline job reads and writes, shared by zelhost's apply and convert and by the
// script objects, so that every way of running an effect over a file makes the same checks and
// gives the same guarantees:
//
//   OfflineInputFile in(path);          // WAVE or AIFF, checked, with warnings to show
//   CheckInputLimits(in);               // a rate or channel count no effect is prepared for
//   CheckEffectChannels(...);           // the prepared effect takes the channels
//   OutputTarget target = ResolveOutputTarget(out);   // before any work
//   OfflineOutputFile file(target, wanted);              // a temporary file beside OUT
//   file.Write(...); ...; file.Commit();               // renamed onto OUT
//
// The output goes to a hidden temporary file in OUT's folder (".OUT.zelhost-PID-STAMP"),
// which is synced and renamed onto OUT only by Commit. A job that fails, throws or is ended
// by a signal (INT, TERM, HUP, QUIT, PIPE, ALRM, USR1, USR2) leaves no partial file and any
// earlier OUT untouched; a file size limit (SIGXFSZ) becomes the write error "file too
// large". Temporary files of processes that no longer exist are removed when OUT is written
// again. Refusals are OfflineFileError exceptions whose text names the file.
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofile/AiffFile.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters::scripting {

using zelaudiofile::WaveFile;

class ZELAUDIOFILTERS_EXPORT OfflineFileError : public std::runtime_error {
public:
    enum Kind { kUsage, kProcessing };  // a refusal of what was asked, or a failure doing it
    OfflineFileError(Kind k, const std::string& message) : std::runtime_error(message), kind(k) {}
    Kind kind;
};

ZELAUDIOFILTERS_EXPORT std::string OpenStatusText(const WaveFile::OpenStatus& status);
ZELAUDIOFILTERS_EXPORT std::string AiffErrorText(const zelaudiofile::AiffFile::Error& error);

class ZELAUDIOFILTERS_EXPORT OfflineInputFile {
public:
    // Opens name (a UTF-8 path) as WAVE, else (unless waveOnly) as AIFF; refuses, naming the
    // file and the reason, what cannot be read. A file that holds fewer frames than its header
    // declares is read with a warning.
    explicit OfflineInputFile(const std::string& name, bool waveOnly = false);
    ~OfflineInputFile();
    OfflineInputFile(const OfflineInputFile&) = delete;
    OfflineInputFile& operator=(const OfflineInputFile&) = delete;

    WaveFile* Wave() const { return wave_.get(); }

    // Frames [p, p + n) as float into planes 0 .. channels - 1 of buffer. Samples that are not
    // finite are counted (NonFiniteWarning).
    bool Read(std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer);
    // "IN: holds N samples that are not finite (NaN or infinite), the first at frame F", or
    // "" when every sample read so far was finite.
    std::string NonFiniteWarning() const;

    std::string name;
    std::vector<std::string> warnings;
    std::uint32_t rate = 0;
    std::size_t channels = 0;
    std::int64_t frames = 0;
    zelaudiofile::ChannelLayout layout;

private:
    std::shared_ptr<WaveFile> wave_;
    std::unique_ptr<zelaudiofile::AiffFile> aiff_;
    std::vector<std::uint8_t> scratch_, fixed_;
    bool mayHoldNonFinite_ = true;  // false for integer samples, which are always finite
    std::uint64_t nonFinite_ = 0;
    std::int64_t firstNonFinite_ = -1;
};

inline constexpr std::uint32_t kMinOfflineRate = 1000, kMaxOfflineRate = 1536000;
inline constexpr std::size_t kMaxOfflineChannels = 256;

// Refuses an input that no effect should be prepared for: effects size their buffers by the
// rate, and a header's rate of billions would exhaust memory.
ZELAUDIOFILTERS_EXPORT void CheckInputLimits(const OfflineInputFile& input);

// Refuses a prepared effect that does not take `channels` channels (or, when outputsMayDiffer
// is false, does not give them back): "EFFECT: the effect does not take N-channel audio (IN)".
ZELAUDIOFILTERS_EXPORT void CheckEffectChannels(AudioFilter& filter, std::size_t channels, bool outputsMayDiffer,
                                                const std::string& effect, const std::string& in);

// Where OUT really goes: a symbolic link is followed to its target (which is replaced; the
// link stays).
struct OutputTarget {
    std::string given;  // OUT as given, for messages
    std::string path;   // the file that is replaced or created
    bool exists = false;
    struct stat status {};
};

// The sample format and container of an output: 32-bit float by default; integer PCM of 16,
// 24 or 32 bits (16 and 24 with triangular dither); AIFF (AIFC for float) or WAVE.
struct OutputFormat {
    bool aiff = false;
    bool isFloat = true;
    int bits = 32;
};

// Refuses, before any work: an empty OUT, an OUT whose extension names a format not written
// (for waveOnly, anything but WAVE), an existing OUT that is not a regular file, and an OUT
// whose folder does not exist. format.aiff is set from the extension.
ZELAUDIOFILTERS_EXPORT OutputTarget ResolveOutputTarget(const std::string& out, OutputFormat& format,
                                                        bool waveOnly = false);

struct OutputSpec {
    std::uint32_t rate = 0;
    std::size_t channels = 0;
    zelaudiofile::ChannelLayout layout;
    bool extensible = false;  // a WAVE_FORMAT_EXTENSIBLE `fmt ` with the layout's mask
    // The frames that will be written, or -1 when not known (room for RF64 is then reserved).
    std::int64_t frames = -1;
    OutputFormat format;
};

class ZELAUDIOFILTERS_EXPORT OfflineOutputFile {
public:
    // Creates the temporary file beside the target and writes a header.
    OfflineOutputFile(const OutputTarget& target, const OutputSpec& wanted);
    ~OfflineOutputFile();
    OfflineOutputFile(const OfflineOutputFile&) = delete;
    OfflineOutputFile& operator=(const OfflineOutputFile&) = delete;

    // Frames [p, p + n) of every channel; frames come in order. No allocation.
    bool Write(std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer);
    // Completes the file, syncs it, renames it onto OUT and syncs the folder.
    void Commit();
    bool Committed() const { return committed_; }
    // Removes the temporary file; OUT stays as it was.
    void Discard();
    // A failure "OUT: what", with the system's reason of a failed write.
    [[noreturn]] void Fail(const std::string& what) const;

    std::uint64_t FramesWritten() const { return framesWritten_; }
    // "OUT peaks at +13.9 dBFS" (", 12 samples clipped" for integer output) when the output
    // went above full scale; "" otherwise.
    std::string PeakWarning() const;

private:
    bool Flush();
    bool WriteHeader(std::uint64_t frames);
    std::vector<std::uint8_t> WaveHeader(std::uint64_t frames) const;
    std::vector<std::uint8_t> AiffHeader(std::uint64_t frames) const;
    std::uint64_t MaxDataBytes() const;

    OutputTarget target_;
    OutputSpec wanted_;
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;
    std::size_t sampleBytes_ = 4;
    bool rf64_ = false, reserveRf64_ = false, ambisonic_ = false;
    std::uint32_t mask_ = 0;
    std::uint64_t headerBytes_ = 0, framesWritten_ = 0;
    // Encoded frames waiting to be written: bufferUsed_ bytes of room sized once, when the file
    // is created, never zeroed (every byte written out was encoded first).
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t bufferUsed_ = 0;
    std::uint32_t dither_ = 0x9E3779B9u;
    float peak_ = 0.0f;
    std::uint64_t clipped_ = 0;
    int error_ = 0;  // errno of the first failed write
    bool committed_ = false;
};

// True while a progress line is drawn without its newline: a signal that ends the process
// ends the line first.
ZELAUDIOFILTERS_EXPORT std::atomic<bool>& OpenTerminalLine();

}  // namespace zelaudiofilters::scripting
