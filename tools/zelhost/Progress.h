#pragma once
// A progress bar on stderr, drawn only when asked (a terminal and a long job).
#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>

#include "zelaudiofilters/scripting/OfflineFiles.h"

namespace zelhost {

// The bar marks itself drawn without its closing newline in OpenTerminalLine, which the
// library's signal handler reads to end the line before the process leaves.
inline std::atomic<bool>& gProgressLineOpen = zelaudiofilters::scripting::OpenTerminalLine();

class Progress {
public:
    Progress(std::ostream& err, bool show) : err_(err), show_(show) {}
    ~Progress()
    {
        if (drawn_ >= 0) err_ << '\n';
        gProgressLineOpen.store(false);
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(double fraction)
    {
        if (!show_) return;
        const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
        if (percent == drawn_) return;
        drawn_ = percent;
        const int width = 40, filled = percent * width / 100;
        err_ << "\rzelhost: [" << std::string(static_cast<std::size_t>(filled), '#')
             << std::string(static_cast<std::size_t>(width - filled), '.') << "] " << percent << "%" << std::flush;
        gProgressLineOpen.store(true);
    }

private:
    std::ostream& err_;
    bool show_;
    int drawn_ = -1;
};

}  // namespace zelhost
