#include "Common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>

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
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

bool ParseIndex(const std::string& text, long& index)
{
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    index = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

LibraryScope::LibraryScope()
{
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

std::shared_ptr<AudioFilter> CreateEffect(AudioFilterHost& host, const AudioFilterDescriptor& d, const std::string& name)
{
    auto filter = host.CreateFilter(d.GetUniqueID());
    if (!filter) Processing("effect '" + name + "' could not be created");
    return filter;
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
    if (ParseIndex(preset, index)) {
        if (index >= count) Usage("preset " + preset + ": the effect has " + std::to_string(count) + " presets");
        return static_cast<int>(index);
    }
    const WString wanted = Lower(Wide(preset));
    for (int i = 0; i < count; ++i)
        if (Lower(filter.GetFactoryPresetName(i)) == wanted) return i;
    Usage("unknown preset '" + preset + "' (zelhost info lists the presets)");
}

void ApplySetting(AudioFilter& filter, const std::string& setting, bool normalised)
{
    const auto eq = setting.find('=');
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
    if (text.empty() || *end != '\0' || !std::isfinite(value)) Usage("-s " + setting + ": '" + text + "' is not a number");
    const auto info = filter.GetParameterInfo(index);
    float normalizedValue = static_cast<float>(value);
    if (!normalised && info) {
        if (std::fabs(value) > 1e30) Usage("-s " + setting + ": value out of range");
        normalizedValue = info->ToNormalized(static_cast<float>(value));
    }
    constexpr float kSlack = 1e-5f;
    if (!(normalizedValue >= -kSlack && normalizedValue <= 1.0f + kSlack)) {
        if (normalised || !info) Usage("-s " + setting + ": a normalised value lies in 0 .. 1");
        Usage("-s " + setting + ": " + text + " lies outside " + Number(info->FromNormalized(0.0f)) + " .. " +
              Number(info->FromNormalized(1.0f)));
    }
    filter.SetParameter(index, std::clamp(normalizedValue, 0.0f, 1.0f));
}

}  // namespace zelhost
