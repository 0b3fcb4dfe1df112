#pragma once
// Base of the effects whose processing state lives in a separate processing object. A
// user-interface mirror of plain values is read and written on the main thread; changes reach
// the processing state as messages run on the processing thread, or at once while suspended
// or when they come from another thread. A pending count keeps the timer refresh from
// overwriting newer mirror values with older processing state.
#include <atomic>
#include <memory>

#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT HXAudioFilterBase : public MultiChannelAudioFilterBase {
public:
    class SetDSPParameterMessage;

    HXAudioFilterBase(const WString& id, const WString& title, int maxChannelCount, std::size_t parameterCount,
                      bool multichannel);
    ~HXAudioFilterBase() override;

    void IncSetDSPStatePending() { pending_.fetch_add(1, std::memory_order_acq_rel); }
    void DecSetDSPStatePending() { pending_.fetch_sub(1, std::memory_order_acq_rel); }

    int GetParameterCount() override;
    void SetParameter(int index, float normalized) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool DoPresetsUseChunkData() override { return true; }
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;
    bool ValidatePresetVersion(float version) override;
    void OnUITimerTick() override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    // Applied on the processing thread (or at once, see above), in plain units.
    virtual void SetDSPParameter(int index, float value) = 0;
    virtual float GetDSPParameter(int index) = 0;
    virtual void DoSetParameter(int index, float value);
    virtual float DoGetParameter(int index);

protected:
    void AddParameterInfo(const ParameterInfoPtr& info) { infos_.push_back(info); }
    const ParameterInfoPtr& GetParameterInfo(std::size_t position) const { return infos_[position]; }
    std::size_t GetParameterInfoCount() const { return infos_.size(); }
    void SwapParameterInfos(zel::Vector<ParameterInfoPtr>& infos) { infos_.swap(infos); }

    float GetUIParameter(int index) const { return mirror_[static_cast<std::size_t>(index)]; }
    void SetUIParameter(int index, float value) { mirror_[static_cast<std::size_t>(index)] = value; }
    std::size_t GetUIParameterCount() const { return mirror_.size(); }

    void SynchronizeUIParameters();
    void ZeroUIParameters();
    bool IsSetDSPStatePending() const { return pending_.load(std::memory_order_acquire) != 0; }
    std::size_t GetNumChannels() const { return channels_; }

private:
    // True when i addresses both a mirror value and an info.
    bool IsValidIndex(int index) const;

    zel::Vector<ParameterInfoPtr> infos_;
    zel::Vector<float> mirror_;
    bool multichannel_;
    std::atomic<int> pending_{0};
    std::size_t channels_;
};

// One plain value for the processing state; holds its owner by plain pointer (the host drops
// queued messages of a destroyed filter).
class ZELAUDIOFILTERS_EXPORT HXAudioFilterBase::SetDSPParameterMessage : public Message {
public:
    SetDSPParameterMessage(HXAudioFilterBase* owner, int index, float value);
    bool ExecuteOnProcessThread() override;

private:
    HXAudioFilterBase* owner_;
    int index_;
    float value_;
};

// A whole program for the processing state. TOwner is a shared pointer to the effect, which
// keeps it alive; the effect provides SetDSPProgram(const TProgram&).
template <class TOwner, class TProgram>
class HXSetProgramMessage : public Message {
public:
    HXSetProgramMessage(TOwner owner, const TProgram& program) : owner_(std::move(owner)), program_(program)
    {
        owner_->IncSetDSPStatePending();
    }
    bool ExecuteOnProcessThread() override
    {
        owner_->SetDSPProgram(program_);
        owner_->DecSetDSPStatePending();
        return false;
    }
    bool ExecuteOnMainThread() override
    {
        owner_->BumpParameterDirtyCount();
        return true;
    }

private:
    TOwner owner_;
    TProgram program_;
};

}  // namespace zelaudiofilters
