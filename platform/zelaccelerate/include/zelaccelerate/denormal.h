#pragma once
// Per-thread floating-point modes: denormals-are-zero and flush-to-zero (SSE MXCSR).

namespace accelerate {

bool GetDenormalsAreZero();
bool GetFlushDenormalsToZero();
void SetDenormalsAreZero(bool on);
void SetFlushDenormalsToZero(bool on);

// Switches both modes on for its lifetime and restores the previous modes.
class ScopedNoDenormals {
public:
    ScopedNoDenormals() : daz_(GetDenormalsAreZero()), ftz_(GetFlushDenormalsToZero())
    {
        SetDenormalsAreZero(true);
        SetFlushDenormalsToZero(true);
    }
    ~ScopedNoDenormals()
    {
        SetDenormalsAreZero(daz_);
        SetFlushDenormalsToZero(ftz_);
    }
    ScopedNoDenormals(const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator=(const ScopedNoDenormals&) = delete;

private:
    bool daz_, ftz_;
};

}  // namespace accelerate
