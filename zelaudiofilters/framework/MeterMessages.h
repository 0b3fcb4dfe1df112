#pragma once
// Meter messages carry readings from the processing thread to user-interface listeners. The
// interface builds one around a value source of an effect, connects its listeners and posts it
// to the effect. Each cycle the processing half copies the current readings into the message
// and answers false; the main half then emits them through MeterDataChanged and answers false
// again, which sends the message through another cycle, for as long as a listener is
// connected. With no listener left the main half answers true and the message ends. A cycle
// allocates nothing once the readings vectors have their size.
#include <cstdint>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelaudiofilters/framework/LevelMeterDSP.h"

namespace zelaudiofilters {

// Readings of one stream of a level meter engine. The engine is not owned: it must outlive the
// message. The readings vector is sized once, from the engine's channel count now; after a
// channel change GetLevels refuses it and the message emits nothing (build a new one).
class ZELAUDIOFILTERS_EXPORT LevelMeterDSPMessage : public Message {
public:
    using Signal = boost::signals2::signal<void(const zel::Vector<LevelMeterData>&)>;

    LevelMeterDSPMessage(LevelMeterDSP* meter, unsigned stream);
    ~LevelMeterDSPMessage() override;

    boost::signals2::connection ConnectMeterDataChanged(const Signal::slot_type& slot);
    bool ExecuteOnProcessThread() override;
    // Emits only when the last read-out brought new readings.
    bool ExecuteOnMainThread() override;

private:
    LevelMeterDSP* meter_;
    unsigned stream_;
    Signal meterDataChanged_;
    zel::Vector<LevelMeterData> readings_;
    bool ok_ = false;
};

// Per-channel levels read by a getter bound to an effect (which the binding keeps valid).
class ZELAUDIOFILTERS_EXPORT LevelMeterMessage : public Message {
public:
    using Getter = boost::function<void(zel::Vector<float>&)>;
    using Signal = boost::signals2::signal<void(const zel::Vector<float>&)>;

    // A negative channel count counts as 0.
    LevelMeterMessage(Getter getter, int channelCount);
    ~LevelMeterMessage() override;

    boost::signals2::connection ConnectMeterDataChanged(const Signal::slot_type& slot);
    // An empty getter throws boost::bad_function_call.
    bool ExecuteOnProcessThread() override;
    bool ExecuteOnMainThread() override;

private:
    Getter getter_;
    Signal meterDataChanged_;
    zel::Vector<float> levels_;
};

// One gain-reduction value read by a getter bound to an effect.
class ZELAUDIOFILTERS_EXPORT GainReductionMeterMessage : public Message {
public:
    using Getter = boost::function<float()>;
    using Signal = boost::signals2::signal<void(float)>;

    explicit GainReductionMeterMessage(Getter getter);
    ~GainReductionMeterMessage() override;

    boost::signals2::connection ConnectMeterDataChanged(const Signal::slot_type& slot);
    // An empty getter throws boost::bad_function_call.
    bool ExecuteOnProcessThread() override;
    bool ExecuteOnMainThread() override;

private:
    Getter getter_;
    Signal meterDataChanged_;
    float value_ = 0.0f;
};

// The bands of a spectrum analyser, which the message keeps alive. Room for the largest FFT
// size is reserved at construction; every cycle emits, with ok telling whether bands were
// available.
class ZELAUDIOFILTERS_EXPORT SpectrumMeterMessage : public Message {
public:
    using Meter = dsp::spectrummeter::SpectrumMeterDSP;
    using Signal = boost::signals2::signal<void(unsigned fftBlockSize, const zel::Vector<float>& bands,
                                                unsigned bandCount, dsp::spectrummeter::SpectrumType type, bool ok)>;

    explicit SpectrumMeterMessage(boost::intrusive_ptr<Meter> meter);
    ~SpectrumMeterMessage() override;

    boost::signals2::connection ConnectMeterDataChanged(const Signal::slot_type& slot);
    bool ExecuteOnProcessThread() override;
    bool ExecuteOnMainThread() override;

private:
    boost::intrusive_ptr<Meter> meter_;
    Signal meterDataChanged_;
    unsigned fftBlockSize_ = 0;
    unsigned bandCount_ = 0;
    dsp::spectrummeter::SpectrumType type_ = dsp::spectrummeter::kSpectrumTypeDecibel;
    bool ok_ = false;
    zel::Vector<float> bands_;
};

}  // namespace zelaudiofilters
