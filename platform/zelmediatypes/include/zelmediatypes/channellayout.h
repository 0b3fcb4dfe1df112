#pragma once
// Channel labels, channel layouts and audio bus descriptions.
#include <cstdint>

#include "zelcore/allocator.h"

namespace zelmediatypes {

using AudioChannelLabel = std::uint32_t;

inline constexpr AudioChannelLabel kAudioChannelLabel_Unused = 0;
inline constexpr AudioChannelLabel kAudioChannelLabel_Left = 100;
inline constexpr AudioChannelLabel kAudioChannelLabel_Right = 101;
inline constexpr AudioChannelLabel kAudioChannelLabel_Center = 102;
inline constexpr AudioChannelLabel kAudioChannelLabel_LFEScreen = 103;
inline constexpr AudioChannelLabel kAudioChannelLabel_LeftSurround = 104;
inline constexpr AudioChannelLabel kAudioChannelLabel_RightSurround = 105;
inline constexpr AudioChannelLabel kAudioChannelLabel_CenterSurround = 106;
inline constexpr AudioChannelLabel kAudioChannelLabel_LeftCenter = 107;
inline constexpr AudioChannelLabel kAudioChannelLabel_RightCenter = 108;
inline constexpr AudioChannelLabel kAudioChannelLabel_LeftSideSurround = 109;
inline constexpr AudioChannelLabel kAudioChannelLabel_RightSideSurround = 110;
inline constexpr AudioChannelLabel kAudioChannelLabel_TopCenterSurround = 111;
inline constexpr AudioChannelLabel kAudioChannelLabel_TopFrontLeft = 112;
inline constexpr AudioChannelLabel kAudioChannelLabel_TopFrontCenter = 113;
inline constexpr AudioChannelLabel kAudioChannelLabel_TopFrontRight = 114;
inline constexpr AudioChannelLabel kAudioChannelLabel_TopBackLeft = 115;
inline constexpr AudioChannelLabel kAudioChannelLabel_TopBackCenter = 116;
inline constexpr AudioChannelLabel kAudioChannelLabel_TopBackRight = 117;
inline constexpr AudioChannelLabel kAudioChannelLabel_LeftWide = 118;
inline constexpr AudioChannelLabel kAudioChannelLabel_RightWide = 119;
inline constexpr AudioChannelLabel kAudioChannelLabel_RearSurroundLeft = 129;
inline constexpr AudioChannelLabel kAudioChannelLabel_RearSurroundRight = 130;
inline constexpr AudioChannelLabel kAudioChannelLabel_LFE2 = 131;
inline constexpr AudioChannelLabel kAudioChannelLabel_LeftTotal = 132;
inline constexpr AudioChannelLabel kAudioChannelLabel_RightTotal = 133;
inline constexpr AudioChannelLabel kAudioChannelLabel_Ambisonic_W = 134;
inline constexpr AudioChannelLabel kAudioChannelLabel_Ambisonic_X = 135;
inline constexpr AudioChannelLabel kAudioChannelLabel_Ambisonic_Y = 136;
inline constexpr AudioChannelLabel kAudioChannelLabel_Ambisonic_Z = 137;
// Channels of a plain multichannel layout carry Discrete_0 + their index.
inline constexpr AudioChannelLabel kAudioChannelLabel_Discrete_0 = 0x10000;

struct AudioChannelDescription {
    AudioChannelLabel label = kAudioChannelLabel_Unused;

    AudioChannelDescription() = default;
    explicit AudioChannelDescription(AudioChannelLabel l) : label(l) {}
    AudioChannelLabel GetLabel() const { return label; }
    bool operator==(const AudioChannelDescription&) const = default;
};

using AudioChannelLayout = zel::Vector<AudioChannelDescription>;

AudioChannelLayout CreateMonoChannelLayout();
AudioChannelLayout CreateStereoChannelLayout();
// L R C LFE Ls Rs.
AudioChannelLayout Create51ChannelLayout();
// n channels labelled Discrete_0 + index.
AudioChannelLayout CreateMultichannelLayout(std::size_t channelCount);
// First-order ambisonic B-format: W X Y Z.
AudioChannelLayout CreateAmbisonicsBFormatChannelLayout();
// Matrix-encoded stereo: Lt Rt.
AudioChannelLayout CreateMatrixStereoChannelLayout();
// The usual layout of a channel count: mono, stereo, 5.1, otherwise discrete channels.
AudioChannelLayout CreateMultichannelLayoutWithDefaultLabels(std::size_t channelCount);

// Display name of a label ("Left", "Right", ...; "Channel N" for discrete channels).
zel::WString GetChannelName(AudioChannelLabel label);
// Short name of a label ("L", "R", "C", "LFE", "Ls", ...; "N" for discrete channels).
zel::WString AudioChannelLabelAbbreviations(AudioChannelLabel label);

class AudioBusDescription {
public:
    enum Type : int { kMain = 0, kSideChain = 1 };

    AudioBusDescription() = default;
    AudioBusDescription(const zel::WString& name, const AudioChannelLayout& layout, int type)
        : name_(name), layout_(layout), type_(type)
    {
    }
    static AudioBusDescription CreateMono(const zel::WString& name, int type)
    {
        return AudioBusDescription(name, CreateMonoChannelLayout(), type);
    }
    static AudioBusDescription CreateStereo(const zel::WString& name, int type)
    {
        return AudioBusDescription(name, CreateStereoChannelLayout(), type);
    }

    const zel::WString& GetName() const { return name_; }
    const AudioChannelLayout& GetLayout() const { return layout_; }
    int GetChannelCount() const { return static_cast<int>(layout_.size()); }
    int GetType() const { return type_; }
    bool operator==(const AudioBusDescription&) const = default;

private:
    zel::WString name_;
    AudioChannelLayout layout_;
    int type_ = kMain;
};

using AudioBusList = zel::Vector<AudioBusDescription>;

}  // namespace zelmediatypes
