// Creates an effect by ID through the installed library and processes one block: a high pass
// turns a constant into a signal that decays towards zero.
#include <cmath>
#include <cstdio>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/framework/Library.h"
#include "zelmediatypes/channellayout.h"

int main()
{
    zelaudiofilters::Initialize();
    int status = 0;
    {
        // Host and filter live in this inner block so that both are destroyed before Terminate()
        // is called.
        zelaudiofilterhost::AudioFilterHost host;
        auto filter = host.CreateFilter(L"Internal Highpass");
        if (!filter) {
            std::puts("Internal Highpass is not registered");
            status = 1;
        } else {
            constexpr int kFrames = 4096;
            zelaudiofilterhost::AudioFilterHost::Prepare(*filter, 48000.0f, kFrames, zelmediatypes::CreateStereoChannelLayout());
            std::vector<float> left(kFrames, 0.5f), right(kFrames, 0.5f), outLeft(kFrames), outRight(kFrames);
            float* in[] = {left.data(), right.data()};
            float* out[] = {outLeft.data(), outRight.data()};
            zelaudiofilterhost::SilenceFlags flags;
            // The exit status tells the failures apart: 1 for an effect that is not registered, 2
            // for a block that was not processed, 3 for wrong output. The output is right when the
            // jump to 0.5 gets through at the first frame (above 0.1) and has died away to below
            // 0.001 by frame 4095, about 85 ms later at 48000 Hz.
            if (!host.ProcessBlock(*filter, in, out, kFrames, {}, flags)) status = 2;
            else if (!(std::fabs(outLeft[0]) > 0.1f && std::fabs(outLeft[kFrames - 1]) < 1e-3f)) status = 3;
            std::printf("first %g, last %g\n", static_cast<double>(outLeft[0]), static_cast<double>(outLeft[kFrames - 1]));
        }
    }
    zelaudiofilters::Terminate();
    std::puts(status == 0 ? "ok" : "failed");
    return status;
}
