#pragma once
// Helpers every zelhost command shares: failures and their exit status, text conversion,
// effect lookup and creation, the library's lifetime.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ZelHost.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Registration.h"
#include "zelcore/strings.h"

namespace zelhost {

using zel::WString;
using zelaudiofilterhost::AudioFilter;
using zelaudiofilterhost::AudioFilterDescriptor;
using zelaudiofilterhost::AudioFilterHost;

// Thrown by commands; RunZelHost prints "zelhost: message" and exits with code.
struct Failure {
    int code;
    std::string message;
};

[[noreturn]] void Usage(const std::string& message);       // exit 1
[[noreturn]] void Processing(const std::string& message);  // exit 2

WString Wide(const std::string& text);
std::string Narrow(const WString& text);
WString Lower(WString text);
// %.6g
std::string Number(double value);
// The system's reason for an errno value, in lower case ("permission denied").
std::string SystemReason(int error);
// Whether a parameter takes whole plain values only: a parameter of steps (its keys), an on/off
// switch (unit 3) or a whole number (unit 6).
bool IsWholeValued(const zelaudiofilterhost::AudioFilterParameterInfo& info);
// The normalised value of the whole plain value k, chosen so that the plain value the effect
// computes back is not below k (effects truncate it).
float NormalizedForWhole(const zelaudiofilterhost::AudioFilterParameterInfo& info, double k);

// "1 parameter", "2 parameters".
std::string Counted(long count, const std::string& noun);
// A plain decimal index of at most 9 digits.
bool ParseIndex(const std::string& text, long& index);

// Starts the library (zelaudiofilters::Initialize) for a command's run and stops it after.
class LibraryScope {
public:
    LibraryScope();
    ~LibraryScope();
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
};

// An effect by ID, legacy ID or title (case-insensitive); a usage failure when none matches.
std::shared_ptr<AudioFilterDescriptor> FindEffect(const std::string& name);
// How refusals name the effect: as typed when that is its title (in any case), else its title
// (an ID or a legacy ID typed is not what the user calls it).
std::string EffectName(const AudioFilterDescriptor& d, const std::string& typed);
// The effect created through host (attached to it); a processing failure when it cannot be.
std::shared_ptr<AudioFilter> CreateEffect(AudioFilterHost& host, const AudioFilterDescriptor& d, const std::string& name);

// The name of a host category code ("Modulation"); "category N" for a code without one.
std::string CategoryName(int code);

// Mono, stereo, 5.1, or a multichannel layout of that many channels.
zelmediatypes::AudioChannelLayout StandardLayout(std::size_t channels);

// A factory preset by index or name (case-insensitive).
int FindPreset(AudioFilter& filter, const std::string& preset);
// Sets PARAM=VALUE (by index or name; VALUE plain in the parameter's unit, or normalised, or
// for a parameter of steps one of its display texts; blanks around both are dropped). A value
// outside the parameter's range is clamped to it, and one between two steps rounded to the
// nearer, each with a warning on err.
void ApplySetting(AudioFilter& filter, const std::string& setting, bool normalised, std::ostream& err);

// " (did you mean 'a' or 'b'?)" for the candidates closest to wanted, or "".
std::string DidYouMean(const std::string& wanted, const std::vector<std::string>& candidates);

}  // namespace zelhost
