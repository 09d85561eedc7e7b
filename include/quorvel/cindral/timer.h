// A timer whose callback runs on a thread of a process-wide timer pool. Stopping it, also by
// destroying it, never waits for a callback that is running, so a callback may stop or destroy
// its own timer; the callback and its data stay valid until that callback returns.
#pragma once

#include <functional>
#include <memory>

#include <quorvel/rtl/object.h>

namespace Cindral {

enum TTimerType { ttRepeat, ttOnce };  // ordinals are the design's: 0 repeats, 1 fires once

namespace Detail {

struct TTimerState;

// The untyped timer behind TCindralTimer.
class TTimerCore {
public:
    explicit TTimerCore(std::function<void()> Callback);
    ~TTimerCore();
    TTimerCore(const TTimerCore&) = delete;
    TTimerCore& operator=(const TTimerCore&) = delete;

    void Update(int Interval, TTimerType Type);
    void Stop();
    void StopAndWait();
    bool Active() const;

private:
    std::shared_ptr<TTimerState> FState;
};

}  // namespace Detail

template <class T = Rtl::TObject>
class TCindralTimer {
public:
    using TCallback = std::function<void(T* Data)>;

    // Stores ACallback and AData, then does Update(AInterval, ATimerType). Raises
    // Rtl::EOSError when the system cannot give the timer a thread.
    TCindralTimer(TCallback ACallback, T* AData, int AInterval, TTimerType ATimerType)
        : FCore(Bind(std::move(ACallback), AData)) {
        FCore.Update(AInterval, ATimerType);
    }
    static std::unique_ptr<TCindralTimer> Create(TCallback ACallback, T* AData, int AInterval,
                                                 TTimerType ATimerType) {
        return std::make_unique<TCindralTimer>(std::move(ACallback), AData, AInterval, ATimerType);
    }

    // Stops any schedule, then starts a new one when a callback is set and AInterval > 0 ms
    // (a repeating timer fires every AInterval ms, the first time after one interval; firings
    // of one timer never overlap). AInterval <= 0 (-1 by convention) only stops. Thread-safe.
    void Update(int AInterval, TTimerType ATimerType) { FCore.Update(AInterval, ATimerType); }
    // The same as Update(-1, ttOnce).
    void Stop() { FCore.Stop(); }
    // Stops and then waits until a callback running on another thread has returned (it does
    // not wait when called from the timer's own callback). For owners that must not be used
    // by a callback after they are gone.
    void StopAndWait() { FCore.StopAndWait(); }
    // True while a firing is scheduled.
    bool Active() const { return FCore.Active(); }

private:
    static std::function<void()> Bind(TCallback Callback, T* Data) {
        if (!Callback) return {};
        return [Callback = std::move(Callback), Data] { Callback(Data); };
    }

    Detail::TTimerCore FCore;
};

}  // namespace Cindral
