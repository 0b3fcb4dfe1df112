/*
 * Runs one zelhost command and turns its outcome into an exit status. RunZelHost picks the command
 * from the first argument; Info and Apply look up a descriptor, create the filter through an
 * AudioFilterHost and prepare it. Apply then checks the remaining options against the filter,
 * creates the output and streams blocks from InputFile through the filter into it. Errors travel
 * as Failure exceptions that carry the exit status up to RunZelHost, so the helpers return only
 * usable results. convert takes the same path with PassThrough in place of a registered effect.
 */
#include "ZelHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <ostream>
#include <sstream>

#include "zelaudiofile/AiffFile.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Registration.h"
#include "zelaudiofilters/framework/Library.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelcore/filesupport.h"
#include "zelcore/strings.h"

namespace zelhost {
namespace {

using zel::WString;
using zelaudiofile::WaveFile;
using zelaudiofilterhost::AudioFilter;
using zelaudiofilterhost::AudioFilterDescriptor;
using zelaudiofilterhost::AudioFilterHost;

// The library is started for the commands that create effects, and stopped after them
// (help and convert need none of it, and starting it costs its worker threads).
class LibraryScope {
public:
    // The scope is opened inside RunZelHost's try block, around a command whose host, filter and
    // descriptors are locals. They are destroyed before Terminate runs, and a Failure thrown by
    // the command still stops the library before its message is printed.
    LibraryScope() { zelaudiofilters::Initialize(); }
    ~LibraryScope() { zelaudiofilters::Terminate(); }
    // A copy would call Terminate a second time for one Initialize.
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
};

// Not derived from std::exception, so the handler around the processing in Apply does not catch it
// and RunZelHost needs a handler of its own. code becomes the exit status.
struct Failure {
    int code;
    std::string message;
};

// Never returns, which lets FindEffect and FindPreset end on it without a value and lets callers
// rely on the condition they have just tested.
[[noreturn]] void Usage(const std::string& message)
{
    throw Failure{kExitUsage, message};
}

// Counterpart of Usage for exit status 2: the command line made sense, but a file or an effect did
// not work out.
[[noreturn]] void Processing(const std::string& message)
{
    throw Failure{kExitProcessing, message};
}

// Arguments are taken as UTF-8, while IDs, titles, parameter names and paths are WString, so text
// is widened before it is compared or used as a path.
WString Wide(const std::string& text)
{
    return zel::string::UTF8to16(text);
}

std::string Narrow(const WString& text)
{
    return zel::string::UTF16to8(text);
}

// Folds one character at a time with towlower, so the result depends on the C locale in force.
// Both sides of a comparison must go through it.
WString Lower(WString text)
{
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Six significant digits without trailing zeros: 0.1f prints as 0.1 and not with its rounding
// tail, 20000 as 20000, 1234567 as 1.23457e+06.
std::string Number(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

bool ParseIndex(const std::string& text, long& index)
{
    // At most nine digits keep the value to 999999999, which fits even a 32-bit long, so strtol
    // cannot overflow. Signs, blanks and an empty text are refused and leave index untouched; for
    // presets and parameters the caller then treats the text as a name.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    index = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// Also decides which commands answer to help and --help, since RunZelHost looks the names up here.
// GeneralHelp reads its keys with at(), which throws if one is missing.
const std::map<std::string, std::string>& HelpTexts()
{
    static const std::map<std::string, std::string> texts = {
        {"list",
         "usage: zelhost list\n"
         "  One line per registered effect, tab-separated: ID, title, category code.\n"},
        {"info",
         "usage: zelhost info EFFECT\n"
         "  Describes an effect: its parameters (index, name, unit, plain range, default and its\n"
         "  display text), its factory presets (index, name), its latency at 48000 Hz and the\n"
         "  channel layouts it supports.\n"
         "  EFFECT is an ID, a legacy ID or a title (case-insensitive).\n"},
        {"apply",
         "usage: zelhost apply EFFECT [-p PRESET] [-s PARAM=VALUE]... [--norm] [--block N] IN OUT\n"
         "  Applies EFFECT to the WAVE or AIFF file IN and writes OUT as 32-bit float WAVE with IN's\n"
         "  sample rate, channel count and layout. The effect's latency is compensated: OUT has\n"
         "  exactly as many frames as IN, aligned with it.\n"
         "  -p PRESET        a factory preset, by index or name (case-insensitive); applied first\n"
         "  -s PARAM=VALUE   a parameter, by index or name (case-insensitive), set to a plain\n"
         "                   value in the parameter's unit (see zelhost info); repeatable, applied\n"
         "                   in order after the preset\n"
         "  --norm           VALUEs are normalised (0..1) instead of plain\n"
         "  --block N        frames per processing block (default 8192)\n"
         "  OUT must differ from IN. A progress bar goes to stderr when it is a terminal and the\n"
         "  file is longer than a few seconds.\n"},
        {"convert",
         "usage: zelhost convert [--block N] IN OUT\n"
         "  Writes the WAVE or AIFF file IN as 32-bit float WAVE OUT, as apply does with an effect that\n"
         "  passes its input through.\n"},
        {"help",
         "usage: zelhost help [COMMAND]\n"
         "  Describes all commands, or one.\n"},
    };
    return texts;
}

std::string GeneralHelp()
{
    std::string text =
        "zelhost: the command-line host of the zelaudiofilters effects.\n"
        "usage: zelhost COMMAND [ARGUMENTS]\n\n";
    // The list fixes the order of the text; the map itself would iterate alphabetically, with
    // apply first.
    for (const char* command : {"list", "info", "apply", "convert", "help"}) text += HelpTexts().at(command) + "\n";
    text +=
        "Exit status: 0 success, 1 usage error (bad arguments, unknown effect, parameter, preset\n"
        "or value), 2 processing error (a file that cannot be read or written, an effect that\n"
        "cannot take the file's channels).\n";
    return text;
}

// Goes from the most exact match to the loosest: the ID as typed, the ID that ResolveID gives for
// it, the title without regard to case, and last the ID without regard to case. A title can thus
// win over another effect's ID typed in the wrong case, but not over an exact ID. Among equal
// titles the first descriptor in the factory's order wins. The result is never null, as a miss
// ends in Usage.
std::shared_ptr<AudioFilterDescriptor> FindEffect(const std::string& name)
{
    const WString wanted = Wide(name);
    const auto descriptors = zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors();
    const WString current = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance().ResolveID(wanted);
    for (const auto& id : {wanted, current})
        for (const auto& d : descriptors)
            if (d && d->GetUniqueID() == id) return d;
    const WString lower = Lower(wanted);
    for (const auto& d : descriptors)
        if (d && Lower(d->GetTitle()) == lower) return d;
    for (const auto& d : descriptors)
        if (d && Lower(d->GetUniqueID()) == lower) return d;
    Usage("unknown effect '" + name + "' (zelhost list shows the registered effects)");
}

// Serves where no usable layout comes from a file: in Info, and in Apply when the file's layout
// has a different number of entries than the file has channels.
zelmediatypes::AudioChannelLayout StandardLayout(std::size_t channels)
{
    switch (channels) {
    case 1: return zelmediatypes::CreateMonoChannelLayout();
    case 2: return zelmediatypes::CreateStereoChannelLayout();
    case 6: return zelmediatypes::Create51ChannelLayout();
    default: return zelmediatypes::CreateMultichannelLayout(channels);
    }
}

std::string LayoutNames(const AudioFilterDescriptor& d)
{
    std::string names;
    auto add = [&names](bool on, const char* name) {
        if (!on) return;
        if (!names.empty()) names += ", ";
        names += name;
    };
    add(d.SupportsMono(), "mono");
    add(d.SupportsStereo(), "stereo");
    add(d.Supports51(), "5.1");
    add(d.SupportsMulti(), "multichannel");
    return names.empty() ? "none" : names;
}

int List(const std::vector<std::string>& args, std::ostream& out)
{
    if (!args.empty()) Usage("list takes no arguments");
    auto descriptors = zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors();
    std::sort(descriptors.begin(), descriptors.end(),
              [](const auto& a, const auto& b) { return a->GetUniqueID() < b->GetUniqueID(); });
    for (const auto& d : descriptors)
        if (d) out << Narrow(d->GetUniqueID()) << '\t' << Narrow(d->GetTitle()) << '\t' << d->GetCategory() << '\n';
    return kExitOK;
}

// Turns a null filter into a processing error, so Info and Apply can dereference the result. name
// is the user's own spelling and serves the message only; the filter is created from the
// descriptor's ID.
std::shared_ptr<AudioFilter> CreateEffect(AudioFilterHost& host, const AudioFilterDescriptor& d, const std::string& name)
{
    auto filter = host.CreateFilter(d.GetUniqueID());
    if (!filter) Processing("effect '" + name + "' could not be created");
    return filter;
}

int Info(const std::vector<std::string>& args, std::ostream& out)
{
    if (args.size() != 1) Usage("info takes one EFFECT (see zelhost help info)");
    const auto d = FindEffect(args[0]);
    AudioFilterHost host;
    auto filter = CreateEffect(host, *d, args[0]);
    // Takes the first layout the effect supports, in the order stereo, mono, 5.1. An effect that
    // supports only multichannel is prepared with 2 channels, for which StandardLayout gives
    // stereo.
    const std::size_t channels = d->SupportsStereo() ? 2 : d->SupportsMono() ? 1 : d->Supports51() ? 6 : 2;
    AudioFilterHost::Prepare(*filter, 48000.0f, 8192, StandardLayout(channels));

    out << "ID\t" << Narrow(d->GetUniqueID()) << '\n';
    out << "Title\t" << Narrow(d->GetTitle()) << '\n';
    out << "Category\t" << d->GetCategory() << '\n';
    const auto legacy = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance().GetLegacyIDs(d->GetUniqueID());
    if (!legacy.empty()) {
        out << "Legacy IDs\t";
        for (std::size_t i = 0; i < legacy.size(); ++i) out << (i ? ", " : "") << Narrow(legacy[i]);
        out << '\n';
    }
    out << "Layouts\t" << LayoutNames(*d) << '\n';
    out << "Latency\t" << filter->GetInitialDelay() << " frames at 48000 Hz (" << channels << " channels)\n";
    const int count = filter->GetParameterCount();
    out << "Parameters\t" << count << '\n';
    out << "index\tname\tunit\trange\tdefault\tdisplay\n";
    for (int i = 0; i < count; ++i) {
        const auto info = filter->GetParameterInfo(i);
        // No preset or setting has touched the new filter, so its current value is printed as the
        // default. It is normalised; FromNormalized at 0 and 1 gives the ends of the plain range.
        const float normalized = filter->GetParameter(i);
        out << i << '\t' << (info ? Narrow(info->GetName()) : std::string("?")) << '\t'
            << (info ? Narrow(info->GetUnitsLabel()) : std::string()) << '\t';
        // Without parameter info there is no mapping to plain units, so the normalised figures are
        // shown. ApplySetting likewise takes the value of such a parameter as normalised.
        if (info)
            out << Number(info->FromNormalized(0.0f)) << " .. " << Number(info->FromNormalized(1.0f)) << '\t'
                << Number(info->FromNormalized(normalized));
        else
            out << "0 .. 1\t" << Number(normalized);
        out << '\t' << Narrow(filter->GetParameterString(i)) << '\n';
    }
    const int presets = filter->GetNumFactoryPresets();
    out << "Presets\t" << presets << '\n';
    for (int i = 0; i < presets; ++i) out << i << '\t' << Narrow(filter->GetFactoryPresetName(i)) << '\n';
    filter->Suspend();
    return kExitOK;
}

// hasPreset is kept apart from preset so that an empty name after -p still counts as given.
// settings keeps the order of the command line, because a later -s for the same parameter has to
// win.
struct ApplyOptions {
    std::string effect, preset, in, out;
    bool hasPreset = false, normalised = false;
    std::vector<std::string> settings;
    int block = zelaudiofilters::scripting::kOfflineBlockFrames;
};

// Options and positional arguments may be mixed in any order. Both commands need three positional
// arguments, as convert puts a placeholder in the EFFECT position; the convert flag changes only
// the wording of the count error.
ApplyOptions ParseApply(const std::vector<std::string>& args, bool convert = false)
{
    ApplyOptions o;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i past the value, so the loop never looks at it as an option: in -s gain=-6 or -p
        // -x the second word is taken as it stands. Usage does not return, which keeps the index
        // in range.
        auto value = [&](const char* option) -> const std::string& {
            if (i + 1 >= args.size()) Usage(std::string(option) + " needs a value");
            return args[++i];
        };
        if (a == "-p" || a == "--preset") {
            if (o.hasPreset) Usage("-p given twice");
            o.preset = value("-p");
            o.hasPreset = true;
        } else if (a == "-s" || a == "--set") {
            o.settings.push_back(value("-s"));
        } else if (a == "--norm") {
            o.normalised = true;
        } else if (a == "--block") {
            const std::string& n = value("--block");
            long block = 0;
            // ParseIndex has already refused signs and more than nine digits, so only 0 and values
            // above 1048576 remain to be caught, and the cast to int is exact.
            if (!ParseIndex(n, block) || block < 1 || block > 1048576)
                Usage("--block " + n + ": give a number of frames from 1 to 1048576");
            o.block = static_cast<int>(block);
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone '-' does not get here, because the condition asks for more than one
            // character; convert's placeholder depends on that. A file name that starts with '-'
            // needs a path in front, such as ./-take.wav.
            Usage("unknown option '" + a + "' (see zelhost help apply)");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 3)
        Usage(convert ? "convert needs IN and OUT (see zelhost help convert)"
                      : "apply needs EFFECT, IN and OUT (see zelhost help apply)");
    o.effect = positional[0];
    o.in = positional[1];
    o.out = positional[2];
    return o;
}

// One to nine digits are taken as an index even if a preset bears such a name. Indexes run from 0
// to count - 1, so with 3 presets '3' is refused. Other text is compared with the names, and the
// first match wins.
int FindPreset(AudioFilter& filter, const std::string& preset)
{
    const int count = filter.GetNumFactoryPresets();
    long index = 0;
    if (ParseIndex(preset, index)) {
        if (index >= count) Usage("preset " + preset + ": the effect has " + std::to_string(count) + " presets");
        return static_cast<int>(index);
    }
    const WString wanted = Lower(Wide(preset));
    for (int i = 0; i < count; ++i)
        if (Lower(filter.GetFactoryPresetName(i)) == wanted) return i;
    Usage("unknown preset '" + preset + "' (zelhost info lists the presets)");
}

// Splits PARAM=VALUE at the first '=', finds the parameter by index or name, brings the value to
// the normalised scale and sets it. All checks come before SetParameter, so a refused setting
// leaves the filter as it was.
void ApplySetting(AudioFilter& filter, const std::string& setting, bool normalised)
{
    const auto eq = setting.find('=');
    // '=5' has no parameter name and stops here, while 'gain=' passes and fails as a number below.
    // A parameter whose name contains '=' can be reached only by index.
    if (eq == std::string::npos || eq == 0) Usage("-s " + setting + ": give PARAM=VALUE");
    const std::string name = setting.substr(0, eq), text = setting.substr(eq + 1);
    const int count = filter.GetParameterCount();
    int index = -1;
    long parsed = 0;
    if (ParseIndex(name, parsed)) {
        if (parsed >= count) Usage("-s " + setting + ": the effect has " + std::to_string(count) + " parameters");
        index = static_cast<int>(parsed);
    } else {
        const WString wanted = Lower(Wide(name));
        for (int i = 0; i < count && index < 0; ++i)
            if (auto info = filter.GetParameterInfo(i); info && Lower(info->GetName()) == wanted) index = i;
        if (index < 0) Usage("-s " + setting + ": unknown parameter '" + name + "' (zelhost info lists them)");
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so '3dB' leaves end on the 'd'. The empty
    // text needs its own test, since end then points at the terminator. strtod also accepts 'inf'
    // and 'nan', which isfinite turns away.
    if (text.empty() || *end != '\0' || !std::isfinite(value)) Usage("-s " + setting + ": '" + text + "' is not a number");
    const auto info = filter.GetParameterInfo(index);
    float normalizedValue = static_cast<float>(value);
    if (!normalised && info) {
        if (std::fabs(value) > 1e30) Usage("-s " + setting + ": value out of range");
        normalizedValue = info->ToNormalized(static_cast<float>(value));
    }
    constexpr float kSlack = 1e-5f;
    // Rounding in ToNormalized can land a hair outside the range at its ends, so 1.000005 is
    // accepted and clamped to 1 below, while 1.0001 is refused. The condition is written as a
    // negation so that a NaN is refused too.
    if (!(normalizedValue >= -kSlack && normalizedValue <= 1.0f + kSlack)) {
        if (normalised || !info) Usage("-s " + setting + ": a normalised value lies in 0 .. 1");
        Usage("-s " + setting + ": " + text + " lies outside " + Number(info->FromNormalized(0.0f)) + " .. " +
              Number(info->FromNormalized(1.0f)));
    }
    filter.SetParameter(index, std::clamp(normalizedValue, 0.0f, 1.0f));
}

std::string OpenStatusText(const WaveFile::OpenStatus& status)
{
    switch (status.code) {
    case WaveFile::kOpenFileNotFound: return "no such file";
    case WaveFile::kOpenNotWave: return "not a WAVE file";
    case WaveFile::kOpenReadError: return "read error";
    case WaveFile::kOpenNoFormat: return "no fmt chunk";
    case WaveFile::kOpenFormatTooLarge: return "fmt chunk too large";
    case WaveFile::kOpenFormatReadError: return "fmt chunk unreadable";
    case WaveFile::kOpenUnknownEncoding: return "unsupported format tag " + std::to_string(status.detail);
    case WaveFile::kOpenInvalidFormat: return "the format describes no readable audio";
    case WaveFile::kOpenMSADPCM: return "MS ADPCM is not supported";
    case WaveFile::kOpenIMAADPCM: return "IMA ADPCM is not supported";
    case WaveFile::kOpenALaw: return "A-law is not supported";
    case WaveFile::kOpenMuLaw: return "mu-law is not supported";
    case WaveFile::kOpenGSM610: return "GSM 6.10 is not supported";
    default: return "cannot open (status " + std::to_string(status.code) + ")";
    }
}

// detail and compressionType mean something only for the two cases that print them;
// AiffFile::Impl::Open fills them in just there.
std::string AiffErrorText(const zelaudiofile::AiffFile::Error& error)
{
    using zelaudiofile::AiffFile;
    switch (error.code) {
    case AiffFile::kNotAiff: return "not an AIFF file";
    case AiffFile::kChunkReadError: return "read error";
    case AiffFile::kBadCOMM: return "missing or damaged COMM chunk";
    case AiffFile::kBadSSND: return "missing or damaged SSND chunk";
    case AiffFile::kUnknownCompression: return "unsupported compression '" + Narrow(error.compressionType) + "'";
    case AiffFile::kUnsupportedBits: return "unsupported sample size of " + std::to_string(error.detail) + " bits";
    default: return "cannot open (AIFF error " + std::to_string(error.code) + ")";
    }
}

// The file apply reads: WAVE, or AIFF and AIFC.
class InputFile {
public:
    // AIFF is tried only when the WAVE reader answers kOpenNotWave; another WAVE failure is
    // reported as it is. After construction exactly one of wave_ and aiff_ is set and the public
    // fields describe that file, otherwise a Failure has been thrown.
    InputFile(const std::string& name)
    {
        WaveFile::OpenStatus status;
        wave_.reset(WaveFile::Open(Wide(name), &status, false).release());
        if (wave_) {
            rate = wave_->GetSampleRate();
            channels = static_cast<std::size_t>(wave_->GetChannelCount());
            frames = wave_->GetSampleCount();
            layout = wave_->GetChannelLayout();
            return;
        }
        if (status.code != WaveFile::kOpenNotWave) Processing(name + ": " + OpenStatusText(status));
        zelaudiofile::AiffFile::Error error;
        aiff_ = zelaudiofile::AiffFile::Open(Wide(name), true, &error);
        if (!aiff_) {
            if (error.code == zelaudiofile::AiffFile::kNotAiff) Processing(name + ": neither a WAVE nor an AIFF file");
            Processing(name + ": " + AiffErrorText(error));
        }
        const double r = aiff_->GetSampleRate();
        // The negated range test also refuses NaN. The upper bound is the largest 32-bit unsigned
        // value, so the rounded rate fits its field; 44100.4 becomes 44100.
        if (!(r >= 1.0 && r <= 4294967295.0) || !aiff_->GetSampleConverter())
            Processing(name + ": unsupported AIFF sample rate or format");
        rate = static_cast<std::uint32_t>(std::lround(r));
        channels = static_cast<std::size_t>(aiff_->GetChannelCount());
        frames = aiff_->GetSampleCount();
        layout = aiff_->GetChannelLayout();
    }

    WaveFile* Wave() const { return wave_.get(); }

    // Fills the start of buffer with the n frames from frame p on. AIFF bytes take two steps: the
    // raw converter changes them sample by sample into the form the sample converter reads, and
    // that one spreads them over one plane per channel. Returns false if the buffer is too small
    // or the read fails.
    bool Read(std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer)
    {
        if (wave_) return zelaudiofilters::scripting::ReadWaveFileSamples(wave_, p, n, scratch_, buffer);
        const auto c = static_cast<std::int64_t>(channels), width = static_cast<std::int64_t>(aiff_->GetBytesPerSample());
        // Even 1048576 frames of 256 channels at 4 bytes make 1073741824 bytes, which fits the
        // int32 passed to the raw converter and stays below the 2147483648 at which
        // ReadSampleBytes refuses.
        const auto bytes = static_cast<std::size_t>(n * c * width);
        if (buffer.GetNumChannels() < channels || buffer.GetNumFrames() < static_cast<std::size_t>(n)) return false;
        scratch_.resize(bytes);
        fixed_.resize(bytes);
        if (!aiff_->ReadSampleBytes(p * c * width, n * c * width, scratch_.data())) return false;
        const std::uint8_t* source = scratch_.data();
        // A null raw converter means the bytes are used as read, without the pass through fixed_.
        if (auto raw = aiff_->GetRawSampleConverter()) {
            raw(scratch_.data(), fixed_.data(), static_cast<std::int32_t>(bytes), 1);
            source = fixed_.data();
        }
        // Channel ch begins ch * width bytes into the first frame, and c is the step from one
        // frame to the next: in 24-bit stereo the second channel is read from bytes 3, 9, 15 and
        // so on.
        for (std::size_t ch = 0; ch < channels; ++ch)
            aiff_->GetSampleConverter()(source + static_cast<std::int64_t>(ch) * width, buffer.GetChannel(ch),
                                        static_cast<std::uint32_t>(n), static_cast<std::int32_t>(c));
        return true;
    }

    std::uint32_t rate = 0;
    std::size_t channels = 0;
    std::int64_t frames = 0;
    zelaudiofile::ChannelLayout layout;

private:
    std::shared_ptr<WaveFile> wave_;
    std::unique_ptr<zelaudiofile::AiffFile> aiff_;
    std::vector<std::uint8_t> scratch_, fixed_;
};

// Redraws one line by starting it with a carriage return. The destructor ends that line, also when
// an exception leaves Apply, so an error message starts on a line of its own. drawn_ is the last
// percentage shown, or -1 when nothing has been drawn.
class Progress {
public:
    Progress(std::ostream& err, bool show) : err_(err), show_(show) {}
    ~Progress()
    {
        if (drawn_ >= 0) err_ << '\n';
    }
    void Update(double fraction)
    {
        if (!show_) return;
        const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
        if (percent == drawn_) return;
        drawn_ = percent;
        // At 37 percent 14 of the 40 places are filled. The division rounds down, so the bar is
        // full only at 100.
        const int width = 40, filled = percent * width / 100;
        err_ << "\rzelhost: [" << std::string(static_cast<std::size_t>(filled), '#')
             << std::string(static_cast<std::size_t>(width - filled), '.') << "] " << percent << "%" << std::flush;
    }

private:
    std::ostream& err_;
    bool show_;
    int drawn_ = -1;
};

// The effect of convert: the host's own filter, which copies its input to its output.
constexpr std::size_t kMaxChannels = 256;

// Defines no processing and relies on what AudioFilter does by default. Apply creates it directly
// and attaches it to the host, so it needs no descriptor.
class PassThrough : public AudioFilter {
public:
    PassThrough() : AudioFilter(L"zelhost.PassThrough", L"Pass Through", false) {}
};

// A bad option, preset, value or channel count is refused before the output file is created, so an
// existing OUT survives such mistakes. Once OUT has been created, failed processing deletes it.
int Apply(const std::vector<std::string>& args, std::ostream& err, bool errIsTerminal, bool convert)
{
    namespace scripting = zelaudiofilters::scripting;
    ApplyOptions o;
    if (convert) {
        std::vector<std::string> withEffect = {"-"};
        withEffect.insert(withEffect.end(), args.begin(), args.end());
        o = ParseApply(withEffect, true);
        if (o.hasPreset || !o.settings.empty() || o.normalised) Usage("convert takes only --block, IN and OUT");
    } else {
        o = ParseApply(args);
    }
    const auto d = convert ? nullptr : FindEffect(o.effect);
    const WString in = Wide(o.in), outPath = Wide(o.out);
    // Has to come before CreateOutputWaveFile, which would otherwise replace the audio still to be
    // read.
    if (scripting::IsSameFile(in, outPath)) Usage(o.out + ": the output would overwrite the input");

    InputFile input(o.in);
    // Effects size their buffers by the rate; a header's rate of billions would exhaust memory.
    if (input.rate < 1000 || input.rate > 1536000)
        Processing(o.in + ": sample rate " + std::to_string(input.rate) + " Hz is outside 1000 .. 1536000 Hz");
    const std::size_t channels = input.channels;
    // The host hands at most 256 planes to a filter.
    if (channels > kMaxChannels)
        Processing(o.in + ": " + std::to_string(channels) + " channels; at most " + std::to_string(kMaxChannels) +
                   " are processed");
    auto layout = input.layout;
    // The filter needs one label per channel. Only the layout given to the filter is replaced; the
    // output is created from the input's own.
    if (layout.size() != channels) layout = StandardLayout(channels);

    AudioFilterHost host;
    std::shared_ptr<AudioFilter> filter;
    if (d) {
        filter = CreateEffect(host, *d, o.effect);
    } else {
        filter = std::make_shared<PassThrough>();
        host.Attach(filter);
    }
    AudioFilterHost::Prepare(*filter, static_cast<float>(input.rate), o.block, layout);
    // The output has the input's channel count, so the prepared filter must report that count on
    // both sides; an effect that makes stereo from mono is refused.
    if (static_cast<std::size_t>(filter->GetNumberOfInputChannels()) != channels ||
        static_cast<std::size_t>(filter->GetNumberOfOutputChannels()) != channels)
        Processing(o.effect + ": the effect does not take " + std::to_string(channels) + "-channel audio (" + o.in + ")");
    // Settings are made while the effect is suspended, so that they apply at once.
    filter->Suspend();
    // The preset comes first, since loading it later would overwrite the single settings.
    if (o.hasPreset) filter->LoadFactoryPreset(FindPreset(*filter, o.preset));
    for (const auto& s : o.settings) ApplySetting(*filter, s, o.normalised);

    // A WAVE input is itself passed as the model for the output. An AIFF input has no WaveFile, so
    // its rate, channel count and layout are passed one by one.
    auto output = input.Wave() ? scripting::CreateOutputWaveFile(outPath, input.Wave())
                               : scripting::CreateOutputWaveFile(outPath, input.rate,
                                                                 static_cast<std::uint32_t>(channels), input.layout);
    if (!output) Processing(o.out + ": cannot create the output file");

    const std::int64_t frames = input.frames;
    // At 48000 Hz the bar appears for files of more than 240000 frames.
    Progress progress(err, errIsTerminal && frames > 5 * static_cast<std::int64_t>(input.rate));
    std::vector<std::uint8_t> writeScratch;
    // The callbacks record which side failed, because the result of the processing call is a
    // single bool. Whatever is not a read failure, a failed close included, is reported as a write
    // error.
    bool readFailed = false, writeFailed = false;
    bool ok = false;
    try {
        ok = scripting::ProcessAudioFilterOffline(
            filter, frames, channels,
            [&](std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer) {
                readFailed = !input.Read(p, n, buffer);
                return !readFailed;
            },
            [&](std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer) {
                writeFailed = !scripting::WriteWaveFileSamples(output, p, n, writeScratch, buffer);
                // An empty file counts as complete, which avoids dividing by 0.
                progress.Update(frames ? static_cast<double>(p + n) / static_cast<double>(frames) : 1.0);
                return !writeFailed;
            },
            o.block);
    } catch (const std::exception& e) {
        // An effect that throws leaves no half-written output behind.
        output.reset();
        zel::filesupport::File(outPath).Delete();
        Processing(o.effect + ": processing failed: " + e.what());
    }
    // The data chunk is closed even after failed processing, and the result of closing counts
    // towards success. output is released before Delete, so that this function no longer holds the
    // file.
    const bool closed = output->CloseDataChunk();
    output.reset();
    if (!ok || !closed) {
        zel::filesupport::File(outPath).Delete();
        if (readFailed) Processing(o.in + ": read error");
        Processing(o.out + ": write error");
    }
    return kExitOK;
}

}  // namespace

int RunZelHost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    try {
        // Usage does not return, so args[0] and args.begin() + 1 are valid below.
        if (args.empty()) Usage("no command (zelhost --help describes them)");
        const std::string& command = args[0];
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (command == "--help" || command == "-h" || (command == "help" && rest.empty())) {
            out << GeneralHelp();
            return kExitOK;
        }
        if (command == "help") {
            // rest has at least one entry here, since a bare help was answered above.
            const auto it = HelpTexts().find(rest[0]);
            if (rest.size() != 1 || it == HelpTexts().end()) Usage("help: unknown command '" + rest[0] + "'");
            out << it->second;
            return kExitOK;
        }
        // --help anywhere after a known command wins over the rest of the line, so missing files
        // or a bad effect are not reported. With an unknown command control falls through to the
        // error at the end.
        if (std::find(rest.begin(), rest.end(), "--help") != rest.end() && HelpTexts().count(command)) {
            out << HelpTexts().at(command);
            return kExitOK;
        }
        if (command == "list") {
            LibraryScope library;
            return List(rest, out);
        }
        if (command == "info") {
            LibraryScope library;
            return Info(rest, out);
        }
        if (command == "apply") {
            LibraryScope library;
            return Apply(rest, err, errIsTerminal, false);
        }
        if (command == "convert") return Apply(rest, err, errIsTerminal, true);
        Usage("unknown command '" + command + "' (zelhost --help describes them)");
    } catch (const Failure& f) {
        err << "zelhost: " << f.message << '\n';
        return f.code;
    } catch (const std::exception& e) {
        // Reached by exceptions other than Failure, such as std::bad_alloc; they count as
        // processing errors.
        err << "zelhost: " << e.what() << '\n';
        return kExitProcessing;
    }
}

}  // namespace zelhost
