/*
 * Holds the work that commands share: raising failures, converting text, finding effects and
 * presets, and setting a parameter from a PARAM=VALUE text. Bad input leaves through Usage or
 * Processing, which throw, so a lookup that finds nothing needs no return value. Names are
 * compared in lower case as wide strings, after exact IDs for effects, while messages and
 * suggestions are built from narrow text. Parameter values move between a plain scale and a
 * normalised one from 0 to 1, and whole values go through NormalizedForWhole on the way.
 */
#include "Common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <ostream>

#include "zelaudiofilters/framework/Library.h"

namespace zelhost {

void Usage(const std::string& message)
{
    throw Failure{kExitUsage, message};
}

void Processing(const std::string& message)
{
    throw Failure{kExitProcessing, message};
}

WString Wide(const std::string& text)
{
    return zel::string::UTF8to16(text);
}

std::string Narrow(const WString& text)
{
    return zel::string::UTF16to8(text);
}

WString Lower(WString text)
{
    // Each character is mapped alone, so the length stays the same, and the mapping follows the
    // current C locale.
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

std::string Number(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string SystemReason(int error)
{
    std::string text = std::strerror(error);
    // Only the first letter is lowered, and a text that opens with two capitals is left alone, as
    // it may start with an abbreviation.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

bool ParseIndex(const std::string& text, long& index)
{
    // Nine digits keep the value at or below 999999999, which fits a 32-bit long. Signs and blanks
    // are refused, so callers treat "-1" as a name; index is left unchanged then.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    index = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

bool IsWholeValued(const zelaudiofilterhost::AudioFilterParameterInfo& info)
{
    return info.GetStepCount() > 0 || info.GetUnit() == 3 || info.GetUnit() == 6;
}

float NormalizedForWhole(const zelaudiofilterhost::AudioFilterParameterInfo& info, double k)
{
    // Tells which way the plain value grows. On a falling range, a larger plain value needs a
    // smaller normalised one.
    const bool rising = info.FromNormalized(1.0f) >= info.FromNormalized(0.0f);
    float normalized = std::clamp(info.ToNormalized(static_cast<float>(k)), 0.0f, 1.0f);
    // Float rounding can bring 3 back as 2.9999998, which truncation would turn into 2, so the
    // value moves one neighbouring float at a time until it reaches k. The targets 2 and -1 only
    // give a direction; the clamp holds the range, and the limit of eight ends the loop where k
    // cannot be reached.
    for (int i = 0; i < 8 && info.FromNormalized(normalized) < k; ++i)
        normalized = std::clamp(std::nextafter(normalized, rising ? 2.0f : -1.0f), 0.0f, 1.0f);
    return normalized;
}

std::string Counted(long count, const std::string& noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

namespace {

std::string TrimmedBlanks(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    // A text of blanks only ends here, since substr throws when given npos as its start.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Levenshtein distance on bytes, kept in a single row: after pass i, row[j] is the cost of turning
// the first i bytes of a into the first j of b. "revrb" and "reverb" are 1 apart.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saves the previous pass's value before it is overwritten; the next column needs it
            // as its diagonal.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Lower case without blanks and punctuation: "Guitar Suite" and "guitarsuite" are one name.
std::string Folded(const std::string& text)
{
    std::string folded;
    // The unsigned type matters, because isalnum and tolower are undefined for negative values
    // other than EOF. Bytes from 0x80 up are kept, so accented UTF-8 letters still count in the
    // comparison.
    for (unsigned char c : text)
        if (std::isalnum(c) || c >= 0x80) folded += static_cast<char>(std::tolower(c));
    return folded;
}

}  // namespace

std::string DidYouMean(const std::string& wanted, const std::vector<std::string>& candidates)
{
    const std::string w = Folded(wanted);
    if (w.empty()) return {};
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const auto& c : candidates) {
        const std::string f = Folded(c);
        if (f.empty()) continue;
        std::size_t score = EditDistance(w, f);
        // A name that holds the other whole is close whatever its length.
        if (w.size() >= 3 && (f.find(w) != std::string::npos || w.find(f) != std::string::npos)) score = std::min<std::size_t>(score, 1);
        // The allowed distance grows with the typed name: 2 for six letters, 4 for twelve. The
        // name is stored as the candidate spells it, not folded.
        if (score <= std::max<std::size_t>(2, w.size() / 3)) scored.emplace_back(score, c);
    }
    // Stable, so equally close candidates keep the order the caller gave them.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    // Names at most three, with " or " before the last: 'a', 'b' or 'c'.
    for (std::size_t i = 0; i < scored.size() && i < 3; ++i)
        text += (i == 0 ? "" : i + 1 == std::min<std::size_t>(scored.size(), 3) ? " or " : ", ") + ("'" + scored[i].second + "'");
    return text.empty() ? text : " (did you mean " + text + "?)";
}

LibraryScope::LibraryScope()
{
    // If this throws, the object was never constructed and its destructor does not run, so
    // Terminate is not called.
    zelaudiofilters::Initialize();
}

LibraryScope::~LibraryScope()
{
    zelaudiofilters::Terminate();
}

std::shared_ptr<AudioFilterDescriptor> FindEffect(const std::string& name)
{
    const WString wanted = Wide(name);
    const auto descriptors = zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors();
    const WString current = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance().ResolveID(wanted);
    // The ID as typed is tried against all descriptors before the resolved one. Titles and then
    // IDs in any case follow, so an exact ID wins over another effect's title. Null descriptors
    // are skipped in each pass.
    for (const auto& id : {wanted, current})
        for (const auto& d : descriptors)
            if (d && d->GetUniqueID() == id) return d;
    const WString lower = Lower(wanted);
    for (const auto& d : descriptors)
        if (d && Lower(d->GetTitle()) == lower) return d;
    for (const auto& d : descriptors)
        if (d && Lower(d->GetUniqueID()) == lower) return d;
    std::vector<std::string> titles;
    for (const auto& d : descriptors)
        if (d) titles.push_back(Narrow(d->GetTitle()));
    const std::string suggestion = DidYouMean(name, titles);
    Usage("unknown effect '" + name + "'" + suggestion + (suggestion.empty() ? " (zelhost list shows the registered effects)" : ""));
}

std::string EffectName(const AudioFilterDescriptor& d, const std::string& typed)
{
    return Lower(d.GetTitle()) == Lower(Wide(typed)) ? typed : Narrow(d.GetTitle());
}

std::shared_ptr<AudioFilter> CreateEffect(AudioFilterHost& host, const AudioFilterDescriptor& d, const std::string& name)
{
    auto filter = host.CreateFilter(d.GetUniqueID());
    // The name was already found by now, so this is a processing error and not a usage error.
    if (!filter) Processing("effect '" + EffectName(d, name) + "' could not be created");
    return filter;
}

std::string CategoryName(int code)
{
    switch (code) {
    case 0: return "Guitar";
    case 28: return "Amplitude and Dynamics";
    case 30: return "Delay and Echo";
    case 32: return "Filter and EQ";
    case 36: return "Modulation";
    case 37: return "Restoration";
    case 39: return "Reverb";
    case 40: return "Special";
    case 41: return "Stereo Imagery";
    case 42: return "Time and Pitch";
    case 43: return "Diagnostics";
    case 44: return "Spatial";
    case 45: return "Basic";
    default: return "category " + std::to_string(code);
    }
}

zelmediatypes::AudioChannelLayout StandardLayout(std::size_t channels)
{
    switch (channels) {
    case 1: return zelmediatypes::CreateMonoChannelLayout();
    case 2: return zelmediatypes::CreateStereoChannelLayout();
    case 6: return zelmediatypes::Create51ChannelLayout();
    default: return zelmediatypes::CreateMultichannelLayout(channels);
    }
}

int FindPreset(AudioFilter& filter, const std::string& preset)
{
    const int count = filter.GetNumFactoryPresets();
    long index = 0;
    // Digits are read as an index before names are compared, so a preset named "3" is reached only
    // by its index. With 5 presets, "4" is the last one accepted.
    if (ParseIndex(preset, index)) {
        if (index >= count) Usage("preset " + preset + ": the effect has " + Counted(count, "preset"));
        return static_cast<int>(index);
    }
    const WString wanted = Lower(Wide(preset));
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        if (Lower(filter.GetFactoryPresetName(i)) == wanted) return i;
        names.push_back(Narrow(filter.GetFactoryPresetName(i)));
    }
    const std::string suggestion = DidYouMean(preset, names);
    Usage("unknown preset '" + preset + "'" + suggestion + (suggestion.empty() ? " (zelhost info lists the presets)" : ""));
}

void ApplySetting(AudioFilter& filter, const std::string& setting, bool normalised, std::ostream& err)
{
    // Only the first equals sign splits, so "A=b=c" sets A to "b=c". Without one the name stays
    // empty and is refused below.
    const auto eq = setting.find('=');
    // Blanks around the name and the value are not part of them: "Cutoff = 1000".
    const std::string name = eq == std::string::npos ? std::string() : TrimmedBlanks(setting.substr(0, eq));
    const std::string text = eq == std::string::npos ? std::string() : TrimmedBlanks(setting.substr(eq + 1));
    if (name.empty()) Usage("-s " + setting + ": give PARAM=VALUE");
    const int count = filter.GetParameterCount();
    int index = -1;
    long parsed = 0;
    // A name of up to nine digits is an index, even if a parameter carries that name.
    if (ParseIndex(name, parsed)) {
        if (parsed >= count) Usage("-s " + setting + ": the effect has " + Counted(count, "parameter"));
        index = static_cast<int>(parsed);
    } else {
        const WString wanted = Lower(Wide(name));
        std::vector<std::string> names;
        // Stops at the first match. A parameter without info has no name to compare and can be
        // reached only by index.
        for (int i = 0; i < count && index < 0; ++i)
            if (auto info = filter.GetParameterInfo(i)) {
                if (Lower(info->GetName()) == wanted) index = i;
                names.push_back(Narrow(info->GetName()));
            }
        if (index < 0)
            Usage("-s " + setting + ": unknown parameter '" + name + "'" +
                  (DidYouMean(name, names).empty() ? " (zelhost info lists them)" : DidYouMean(name, names)));
    }
    const auto info = filter.GetParameterInfo(index);
    const bool whole = info && IsWholeValued(*info);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be used up: "10Hz" stops at the H and is no number. An empty text also
    // ends at the terminator, hence the separate test.
    const bool number = !text.empty() && *end == '\0';
    // Display texts are matched even when normalised is set, and a match returns before any number
    // is considered.
    if (info && info->GetStepCount() > 0) {
        // A parameter of steps takes its display texts ("Exciter Mode=Tape"), before numbers,
        // since a text may look like one. Its plain values are whole keys.
        const double a = info->FromNormalized(0.0f), b = info->FromNormalized(1.0f);
        const WString wanted = Lower(Wide(text));
        std::vector<std::string> texts;
        // An infinite or very wide range is not walked, which bounds the loop; texts then stays
        // empty and only a number can be given.
        if (std::isfinite(a) && std::isfinite(b) && std::fabs(b - a) <= 4096)
            for (double plain = std::ceil(std::min(a, b)); plain <= std::max(a, b); ++plain) {
                const float candidate = NormalizedForWhole(*info, plain);
                const WString shown = info->GetParameterString(candidate);
                if (shown.empty()) continue;
                if (Lower(shown) == wanted) {
                    filter.SetParameter(index, candidate);
                    return;
                }
                // Neighbouring steps with the same text are listed once in the message.
                if (texts.empty() || texts.back() != Narrow(shown)) texts.push_back(Narrow(shown));
            }
        if (!number) {
            std::string list;
            for (const auto& t : texts) list += (list.empty() ? "" : ", ") + t;
            Usage("-s " + setting + ": '" + text + "' is none of " + list);
        }
    }
    if (!number || !std::isfinite(value)) Usage("-s " + setting + ": '" + text + "' is not a number");
    // Clamped to the range, as the host clamps what it is given; the warning names the range used.
    float normalizedValue = 0.0f;
    // Without info there is no plain range to convert from, so the value is taken as normalised
    // whatever the flag says.
    if (normalised || !info) {
        normalizedValue = static_cast<float>(std::clamp(value, 0.0, 1.0));
        if (value < 0.0 || value > 1.0)
            err << "zelhost: warning: -s " << setting << ": a normalised value lies in 0 .. 1; using "
                << Number(normalizedValue) << '\n';
    } else {
        const double a = info->FromNormalized(0.0f), b = info->FromNormalized(1.0f);
        // The ends are sorted because a range may fall. The slack lets a value that misses an end
        // by rounding pass without a warning: 0.02 on a range of 0 to 20000, and at least 1e-6 on
        // a small one. It is still clamped before conversion.
        const double lo = std::min(a, b), hi = std::max(a, b), slack = 1e-6 * std::max(1.0, hi - lo);
        double used = value;
        if (value < lo - slack || value > hi + slack) {
            used = std::clamp(value, lo, hi);
            err << "zelhost: warning: -s " << setting << ": " << text << " lies outside " << Number(a) << " .. "
                << Number(b) << "; using " << Number(used) << '\n';
        }
        normalizedValue = info->ToNormalized(static_cast<float>(std::clamp(used, lo, hi)));
        // A conversion that gives no finite result is replaced by an end of the scale. The lowest
        // value becomes 0 on a rising range and 1 on a falling one; other values take the opposite
        // end.
        if (!std::isfinite(normalizedValue)) normalizedValue = used <= lo ? (a <= b ? 0.0f : 1.0f) : (a <= b ? 1.0f : 0.0f);
    }
    normalizedValue = std::clamp(normalizedValue, 0.0f, 1.0f);
    if (whole) {
        // A value between two whole values is rounded to the nearer one, and said so: the
        // effect would otherwise cut it down to the one below without a word.
        const double plain = info->FromNormalized(normalizedValue);
        const double k = std::round(plain);
        // Rounding is done on the plain scale and then converted back, so 2.6 sets 3. Normalised
        // input passes through here too.
        normalizedValue = NormalizedForWhole(*info, k);
        // Smaller differences are taken as float noise: 2.0004 becomes 2 without a message.
        if (std::fabs(plain - k) > 1e-3) {
            // The display text is added only when it says more than a number, as in "using 3
            // (Tape)".
            const std::string shown = Narrow(info->GetParameterString(normalizedValue));
            err << "zelhost: warning: -s " << setting << ": the parameter takes whole values; using " << Number(k)
                << (shown.empty() || shown.find_first_not_of("-0123456789.") == std::string::npos ? "" : " (" + shown + ")")
                << '\n';
        }
    }
    filter.SetParameter(index, normalizedValue);
}

}  // namespace zelhost
