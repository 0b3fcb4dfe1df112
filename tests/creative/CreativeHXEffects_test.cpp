// Behaviour the three single-processor HX effects share: chunks, programs, messages,
// registration.
#include <thread>

#include <gtest/gtest.h>

#include "CreativeEffectChecks.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Registration.h"
#include "zelaudiofilters/creative/AnalogDelay.h"
#include "zelaudiofilters/creative/ChorusFlanger.h"
#include "zelaudiofilters/creative/Phaser.h"
#include "zelaudiofilters/framework/EffectIDs.h"

namespace zelaudiofilters {
namespace {

using namespace testing;

// Left undefined on purpose of the type list: an effect without its own specialisation below fails
// to compile.
template <class Effect>
struct Traits;
template <>
struct Traits<analogdelay::AnalogDelay> {
    // The chunk is a 16-byte header and the value bytes: 16 + 28 = 44, for seven values of four
    // bytes.
    static constexpr std::size_t kChunkSize = 44, kLegacyBytes = 28, kPresets = 21;
    static constexpr std::uint8_t kCode = 0x08;
    static constexpr std::uint32_t kMagic = 0x448011;
    static constexpr int kEdited = 2;          // Delay
    // Differs from the start value of 200, so an edit that gets lost is noticed.
    static constexpr float kEditedValue = 400; // ms
    static const WString& ID() { return kHalvexAnalogDelayID; }
    static const WString& LegacyID() { return kHalvexAnalogDelayIDLegacy; }
    static constexpr int kCategory = 30;
};
template <>
struct Traits<chorusflanger::ChorusFlanger> {
    // Five values: 16 + 20 = 36 bytes.
    static constexpr std::size_t kChunkSize = 36, kLegacyBytes = 20, kPresets = 12;
    static constexpr std::uint8_t kCode = 0x10;
    static constexpr std::uint32_t kMagic = 0x448007;
    static constexpr int kEdited = 1;  // Width
    static constexpr float kEditedValue = 40;
    static const WString& ID() { return kHalvexChorusFlangerID; }
    static const WString& LegacyID() { return kHalvexChorusFlangerIDLegacy; }
    static constexpr int kCategory = 36;
};
template <>
struct Traits<phaser::Phaser> {
    // Nine values: 16 + 36 = 52 bytes.
    static constexpr std::size_t kChunkSize = 52, kLegacyBytes = 36, kPresets = 18;
    static constexpr std::uint8_t kCode = 0x09;
    static constexpr std::uint32_t kMagic = 0x448093;
    static constexpr int kEdited = 4;  // Upper Freq
    static constexpr float kEditedValue = 5000;
    static const WString& ID() { return kHalvexPhaserID; }
    static const WString& LegacyID() { return kHalvexPhaserIDLegacy; }
    static constexpr int kCategory = 36;
};

template <class Effect>
class CreativeHXEffect : public ::testing::Test {
protected:
    using EffectTraits = Traits<Effect>;
    void SetUp() override
    {
        // Set before the effect is used, because whether an edit is sent as a message depends on
        // the calling thread.
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
    }
    // A normalised value for the plain one.
    float Normalized(int index, float plain) { return effect->GetParameterInfo(index)->ToNormalized(plain); }

    // Declared before the effect, so it is destroyed after the fixture has let go of the effect.
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<Effect> effect = std::make_shared<Effect>();
};

using Effects = ::testing::Types<analogdelay::AnalogDelay, chorusflanger::ChorusFlanger, phaser::Phaser>;
// Runs each test below once per effect type. The fixture is a dependent base there, so its members
// need this-> in front.
TYPED_TEST_SUITE(CreativeHXEffect, Effects);

TYPED_TEST(CreativeHXEffect, EveryFactoryProgramRoundTripsThroughItsChunk)
{
    using T = typename TestFixture::EffectTraits;
    ASSERT_EQ(this->effect->GetNumFactoryPresets(), static_cast<int>(T::kPresets));
    for (int i = 0; i < static_cast<int>(T::kPresets); ++i) {
        this->effect->SetFactoryPreset(i);  // suspended: applied at once
        const Bytes bytes = Saved(*this->effect);
        ASSERT_EQ(bytes.size(), T::kChunkSize);
        EXPECT_EQ(bytes[0], T::kCode);
        // A new instance for every program, so a value that fails to load cannot be hidden by an
        // earlier one.
        auto other = std::make_shared<TypeParam>();
        ASSERT_TRUE(other->LoadChunkData(ChunkOf(bytes))) << i;
        // The saved bytes show the UI values only; the loop below compares what the processors
        // received.
        EXPECT_EQ(Saved(*other), bytes) << i;
        for (int p = 0; p < this->effect->GetParameterCount(); ++p)
            EXPECT_EQ(other->GetDSPParameter(p), this->effect->GetDSPParameter(p)) << i << " " << p;
    }
}

TYPED_TEST(CreativeHXEffect, RefusesWrongCountNewerVersionAndShortLegacyPayload)
{
    using T = typename TestFixture::EffectTraits;
    // A program is loaded so that the bytes offered below do not simply repeat the start values of
    // the fresh effect.
    this->effect->SetFactoryPreset(1);
    const Bytes good = Saved(*this->effect);
    auto fresh = std::make_shared<TypeParam>();
    const Bytes before = Saved(*fresh);

    Bytes count = good;
    // Byte 8 is the low byte of the value count, so the delay's 7 becomes 8 while the data stays
    // the same length.
    ++count[8];
    Bytes version2 = good;
    // Byte 12 is the low byte of the version. Saved chunks carry 1, so 2 stands for a newer
    // format.
    version2[12] = 2;
    // The value bytes after the header are also the payload of the legacy form, which lets one
    // saved chunk supply both.
    const Bytes values(good.begin() + 16, good.end());
    ASSERT_EQ(values.size(), T::kLegacyBytes);
    // One byte too few, such as 27 of 28. LegacyMagicChunk writes matching sizes around it, so
    // only the amount of value data is wrong.
    const Bytes shortValues(values.begin(), values.end() - 1);
    // The last case ends after 8 bytes, before the count could be read.
    for (const Bytes& refused : {count, version2, LegacyMagicChunk(T::kMagic, shortValues), Bytes(good.begin(), good.begin() + 8)}) {
        EXPECT_FALSE(fresh->LoadChunkData(ChunkOf(refused)));
        // Compared after each refusal, so a chunk that is applied in part before being refused
        // fails here.
        EXPECT_EQ(Saved(*fresh), before);
    }
    Bytes version0 = good;
    version0[12] = 0;
    EXPECT_TRUE(fresh->LoadChunkData(ChunkOf(version0)));
    // Version 0 holds the same values and is saved again in the current form, with version 1.
    EXPECT_EQ(Saved(*fresh), good);

    auto legacy = std::make_shared<TypeParam>();
    EXPECT_TRUE(legacy->LoadChunkData(ChunkOf(LegacyMagicChunk(T::kMagic, values))));
}

TYPED_TEST(CreativeHXEffect, MainThreadEditReachesTheProcessorWithTheMessage)
{
    using T = typename TestFixture::EffectTraits;
    auto& e = *this->effect;
    // Until this call the effect is suspended and edits skip the message queue.
    e.Resume();
    const float before = e.GetDSPParameter(T::kEdited);
    const float n = this->Normalized(T::kEdited, T::kEditedValue);
    e.SetParameter(T::kEdited, n);
    EXPECT_FLOAT_EQ(e.GetParameter(T::kEdited), n);
    // The processor keeps its old value until the queued message is run.
    EXPECT_EQ(e.GetDSPParameter(T::kEdited), before);
    e.OnUITimerTick();  // pending: the UI value is not overwritten
    EXPECT_FLOAT_EQ(e.GetParameter(T::kEdited), n);
    this->host.RunProcessThreadMessages();
    // The value went through its normalised form and back, so a small relative error is allowed:
    // 0.004 for 400.
    EXPECT_NEAR(e.GetDSPParameter(T::kEdited), T::kEditedValue, T::kEditedValue * 1e-5f);

    // A program is one message; the UI values change at once.
    e.SetFactoryPreset(2);
    EXPECT_EQ(this->host.GetPendingProcessMessageCount(), 1u);
    // Taken before the messages run, so it proves that the UI values did not wait for them.
    const Bytes uiChunk = Saved(e);
    this->host.RunProcessThreadMessages();
    this->host.RunMainThreadMessages();
    auto reference = std::make_shared<TypeParam>();
    // This instance was never resumed, so the program reaches its processor directly and gives the
    // values to compare with.
    reference->SetFactoryPreset(2);
    for (int p = 0; p < e.GetParameterCount(); ++p) EXPECT_EQ(e.GetDSPParameter(p), reference->GetDSPParameter(p)) << p;
    EXPECT_EQ(uiChunk, Saved(*reference));
}

TYPED_TEST(CreativeHXEffect, WhileSuspendedEditsApplyAtOnce)
{
    using T = typename TestFixture::EffectTraits;
    auto& e = *this->effect;  // suspended until the first Resume
    e.SetParameter(T::kEdited, this->Normalized(T::kEdited, T::kEditedValue));
    EXPECT_NEAR(e.GetDSPParameter(T::kEdited), T::kEditedValue, T::kEditedValue * 1e-5f);
    e.SetFactoryPreset(1);
    // Nothing may stay queued, or an old message could overwrite a later value after Resume.
    EXPECT_EQ(this->host.GetPendingProcessMessageCount(), 0u);
}

TYPED_TEST(CreativeHXEffect, FactoryIndexesOutsideTheTableAndUnknownParametersChangeNothing)
{
    using T = typename TestFixture::EffectTraits;
    auto& e = *this->effect;
    const Bytes before = Saved(e);
    // The first index past the table and a negative one, the two nearest misses.
    for (int i : {static_cast<int>(T::kPresets), -1}) {
        e.SetFactoryPreset(i);
        EXPECT_TRUE(e.GetFactoryPresetName(i).empty());
    }
    // The count is itself the first invalid index: a write there is dropped and a read gives 0.
    const int count = e.GetParameterCount();
    e.SetDSPParameter(count, 1.0f);
    EXPECT_EQ(e.GetDSPParameter(count), 0.0f);
    EXPECT_EQ(Saved(e), before);
    EXPECT_FALSE(e.GetFactoryPresetName(0).empty());
}

TYPED_TEST(CreativeHXEffect, RegistersUnderItsIDsWithoutLatency)
{
    using T = typename TestFixture::EffectTraits;
    auto& factory = zelaudiofilterhost::AudioFilterFactory::GetInstance();
    for (const WString& id : {T::ID(), T::LegacyID()}) {
        auto created = factory.CreateAudioFilter(id);
        // The cast gives null both for a failed creation and for a wrong type, so one check covers
        // the two.
        ASSERT_NE(std::dynamic_pointer_cast<TypeParam>(created), nullptr);
    }
    auto d = factory.GetDescriptor(T::ID());
    // Stops the test here, since the lines below dereference the descriptor.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetCategory(), T::kCategory);
    EXPECT_TRUE(d->SupportsMono() && d->SupportsStereo() && d->Supports51() && d->SupportsMulti());
    EXPECT_EQ(this->effect->GetInitialDelay(), 0);
    EXPECT_EQ(this->effect->GetMaxProcessingBlockSize(), 8192);
    EXPECT_TRUE(this->effect->ValidatePresetVersion(2.0f));
    // 2.5 is refused as newer than 2.0, the version accepted above.
    EXPECT_FALSE(this->effect->ValidatePresetVersion(2.5f));
}

}  // namespace
}  // namespace zelaudiofilters
