/*
 * Implements four messages that fetch a reading in ExecuteOnProcessThread and emit it in
 * ExecuteOnMainThread. The value passes between the halves in plain members without a lock, so a
 * cycle relies on the two not overlapping. The main halves test for listeners before emitting, and
 * their true answer is what ends a message.
 */
#include "zelaudiofilters/framework/MeterMessages.h"

#include <algorithm>
#include <utility>

namespace zelaudiofilters {

// A null meter gives an empty vector; read-outs then fail and nothing is emitted, though the
// message keeps cycling while a listener is connected.
LevelMeterDSPMessage::LevelMeterDSPMessage(LevelMeterDSP* meter, unsigned stream)
    : meter_(meter),
      stream_(stream),
      readings_(meter != nullptr ? static_cast<std::size_t>(std::max(meter->GetChannelCount(), 0)) : 0)
{
}

LevelMeterDSPMessage::~LevelMeterDSPMessage() = default;

boost::signals2::connection LevelMeterDSPMessage::ConnectMeterDataChanged(const Signal::slot_type& slot)
{
    return meterDataChanged_.connect(slot);
}

bool LevelMeterDSPMessage::ExecuteOnProcessThread()
{
    // Set anew each cycle, so a refused read-out stops the main half from emitting the readings of
    // an earlier cycle again.
    ok_ = meter_ != nullptr && meter_->GetLevels(stream_, readings_);
    return false;
}

bool LevelMeterDSPMessage::ExecuteOnMainThread()
{
    if (meterDataChanged_.empty()) return true;
    if (ok_) meterDataChanged_(readings_);
    return false;
}

LevelMeterMessage::LevelMeterMessage(Getter getter, int channelCount)
    : getter_(std::move(getter)), levels_(static_cast<std::size_t>(std::max(channelCount, 0)), 0.0f)
{
}

LevelMeterMessage::~LevelMeterMessage() = default;

boost::signals2::connection LevelMeterMessage::ConnectMeterDataChanged(const Signal::slot_type& slot)
{
    return meterDataChanged_.connect(slot);
}

bool LevelMeterMessage::ExecuteOnProcessThread()
{
    getter_(levels_);
    return false;
}

bool LevelMeterMessage::ExecuteOnMainThread()
{
    if (meterDataChanged_.empty()) return true;
    meterDataChanged_(levels_);
    return false;
}

GainReductionMeterMessage::GainReductionMeterMessage(Getter getter) : getter_(std::move(getter)) {}

GainReductionMeterMessage::~GainReductionMeterMessage() = default;

boost::signals2::connection GainReductionMeterMessage::ConnectMeterDataChanged(const Signal::slot_type& slot)
{
    return meterDataChanged_.connect(slot);
}

bool GainReductionMeterMessage::ExecuteOnProcessThread()
{
    value_ = getter_();
    return false;
}

bool GainReductionMeterMessage::ExecuteOnMainThread()
{
    if (meterDataChanged_.empty()) return true;
    meterDataChanged_(value_);
    return false;
}

SpectrumMeterMessage::SpectrumMeterMessage(boost::intrusive_ptr<Meter> meter) : meter_(std::move(meter))
{
    // A block of N samples needs N / 2 + 1 entries, 4097 for 8192; with the room reserved here,
    // the resize on the processing thread need not allocate.
    bands_.reserve(Meter::GetFFTBlockSize(dsp::spectrummeter::kFFTSize8192) / 2 + 1);
}

SpectrumMeterMessage::~SpectrumMeterMessage() = default;

boost::signals2::connection SpectrumMeterMessage::ConnectMeterDataChanged(const Signal::slot_type& slot)
{
    return meterDataChanged_.connect(slot);
}

bool SpectrumMeterMessage::ExecuteOnProcessThread()
{
    // Without a meter the bands stay empty, and the main half still emits them with ok false.
    if (!meter_) {
        ok_ = false;
        return false;
    }
    fftBlockSize_ = meter_->GetFFTBlockSize();
    // The block size is read anew each cycle, so the vector is refitted before its raw pointer is
    // handed out: 1024 gives 513 entries.
    bands_.resize(fftBlockSize_ / 2 + 1, 0.0f);
    ok_ = meter_->GetBands(bands_.data(), bandCount_, type_, false);
    return false;
}

bool SpectrumMeterMessage::ExecuteOnMainThread()
{
    if (meterDataChanged_.empty()) return true;
    meterDataChanged_(fftBlockSize_, bands_, bandCount_, type_, ok_);
    return false;
}

}  // namespace zelaudiofilters
