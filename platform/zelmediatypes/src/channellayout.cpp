#include "zelmediatypes/channellayout.h"

#include "zelcore/strings.h"

namespace zelmediatypes {
namespace {

struct LabelName {
    AudioChannelLabel label;
    const wchar_t* name;
    const wchar_t* abbreviation;
};

constexpr LabelName kLabelNames[] = {
    {kAudioChannelLabel_Left, L"Left", L"L"},
    {kAudioChannelLabel_Right, L"Right", L"R"},
    {kAudioChannelLabel_Center, L"Center", L"C"},
    {kAudioChannelLabel_LFEScreen, L"LFE", L"LFE"},
    {kAudioChannelLabel_LeftSurround, L"Left Surround", L"Ls"},
    {kAudioChannelLabel_RightSurround, L"Right Surround", L"Rs"},
    {kAudioChannelLabel_CenterSurround, L"Center Surround", L"Cs"},
    {kAudioChannelLabel_LeftCenter, L"Left Center", L"Lc"},
    {kAudioChannelLabel_RightCenter, L"Right Center", L"Rc"},
    {kAudioChannelLabel_LeftSideSurround, L"Left Side Surround", L"Lss"},
    {kAudioChannelLabel_RightSideSurround, L"Right Side Surround", L"Rss"},
    {kAudioChannelLabel_TopCenterSurround, L"Top Center Surround", L"Ts"},
    {kAudioChannelLabel_TopFrontLeft, L"Top Front Left", L"Vhl"},
    {kAudioChannelLabel_TopFrontCenter, L"Top Front Center", L"Vhc"},
    {kAudioChannelLabel_TopFrontRight, L"Top Front Right", L"Vhr"},
    {kAudioChannelLabel_TopBackLeft, L"Top Back Left", L"Rlt"},
    {kAudioChannelLabel_TopBackCenter, L"Top Back Center", L"Rct"},
    {kAudioChannelLabel_TopBackRight, L"Top Back Right", L"Rrt"},
    {kAudioChannelLabel_LeftWide, L"Left Wide", L"Lw"},
    {kAudioChannelLabel_RightWide, L"Right Wide", L"Rw"},
    {kAudioChannelLabel_RearSurroundLeft, L"Rear Surround Left", L"Rls"},
    {kAudioChannelLabel_RearSurroundRight, L"Rear Surround Right", L"Rrs"},
    {kAudioChannelLabel_LFE2, L"LFE 2", L"LFE2"},
    {kAudioChannelLabel_LeftTotal, L"Left Total", L"Lt"},
    {kAudioChannelLabel_RightTotal, L"Right Total", L"Rt"},
    {kAudioChannelLabel_Ambisonic_W, L"Ambisonic W", L"W"},
    {kAudioChannelLabel_Ambisonic_X, L"Ambisonic X", L"X"},
    {kAudioChannelLabel_Ambisonic_Y, L"Ambisonic Y", L"Y"},
    {kAudioChannelLabel_Ambisonic_Z, L"Ambisonic Z", L"Z"},
};

const LabelName* Find(AudioChannelLabel label)
{
    for (const auto& entry : kLabelNames)
        if (entry.label == label) return &entry;
    return nullptr;
}

AudioChannelLayout Make(std::initializer_list<AudioChannelLabel> labels)
{
    AudioChannelLayout layout;
    for (auto l : labels) layout.emplace_back(l);
    return layout;
}

}  // namespace

AudioChannelLayout CreateMonoChannelLayout()
{
    return Make({kAudioChannelLabel_Center});
}

AudioChannelLayout CreateStereoChannelLayout()
{
    return Make({kAudioChannelLabel_Left, kAudioChannelLabel_Right});
}

AudioChannelLayout Create51ChannelLayout()
{
    return Make({kAudioChannelLabel_Left, kAudioChannelLabel_Right, kAudioChannelLabel_Center,
                 kAudioChannelLabel_LFEScreen, kAudioChannelLabel_LeftSurround, kAudioChannelLabel_RightSurround});
}

AudioChannelLayout CreateMultichannelLayout(std::size_t channelCount)
{
    AudioChannelLayout layout;
    layout.reserve(channelCount);
    for (std::size_t i = 0; i < channelCount; ++i)
        layout.emplace_back(kAudioChannelLabel_Discrete_0 + static_cast<AudioChannelLabel>(i));
    return layout;
}

AudioChannelLayout CreateMatrixStereoChannelLayout()
{
    return Make({kAudioChannelLabel_LeftTotal, kAudioChannelLabel_RightTotal});
}

AudioChannelLayout CreateAmbisonicsBFormatChannelLayout()
{
    AudioChannelLayout layout;
    for (AudioChannelLabel label = kAudioChannelLabel_Ambisonic_W; label <= kAudioChannelLabel_Ambisonic_Z; ++label)
        layout.emplace_back(label);
    return layout;
}

AudioChannelLayout CreateMultichannelLayoutWithDefaultLabels(std::size_t channelCount)
{
    switch (channelCount) {
    case 1: return CreateMonoChannelLayout();
    case 2: return CreateStereoChannelLayout();
    case 6: return Create51ChannelLayout();
    default: return CreateMultichannelLayout(channelCount);
    }
}

zel::WString GetChannelName(AudioChannelLabel label)
{
    if (const auto* entry = Find(label)) return entry->name;
    if (label >= kAudioChannelLabel_Discrete_0)
        return L"Channel " + zel::string::IntToString(static_cast<long long>(label - kAudioChannelLabel_Discrete_0) + 1);
    return L"Unused";
}

zel::WString AudioChannelLabelAbbreviations(AudioChannelLabel label)
{
    if (const auto* entry = Find(label)) return entry->abbreviation;
    if (label >= kAudioChannelLabel_Discrete_0)
        return zel::string::IntToString(static_cast<long long>(label - kAudioChannelLabel_Discrete_0) + 1);
    return L"-";
}

}  // namespace zelmediatypes
