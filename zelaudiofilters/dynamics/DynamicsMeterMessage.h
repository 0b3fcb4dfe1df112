#pragma once
// The dynamics processor's meter message: gain reduction, input levels and output levels,
// read on the processing thread and emitted to the user interface's listeners on the main
// thread, cycle after cycle while a listener is connected.
#include <boost/signals2/signal.hpp>

#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters {

class Dynamics;

class ZELAUDIOFILTERS_EXPORT DynamicsMeterMessage : public Message {
public:
    using Signal = boost::signals2::signal<void(float gainReduction, const zel::Vector<float>& inputLevels,
                                                const zel::Vector<float>& outputLevels)>;

    // The filter must outlive the message (the host drops a destroyed filter's messages).
    explicit DynamicsMeterMessage(Dynamics* filter);
    ~DynamicsMeterMessage() override;

    boost::signals2::connection ConnectMeterDataChanged(const Signal::slot_type& slot);
    // Reads nothing while the filter is suspended.
    bool ExecuteOnProcessThread() override;
    bool ExecuteOnMainThread() override;

    float GetGainReductionReading() const { return gainReduction_; }

private:
    Dynamics* filter_;
    Signal meterDataChanged_;
    zel::Vector<float> inputLevels_, outputLevels_;
    float gainReduction_ = 0.0f;
};

}  // namespace zelaudiofilters
