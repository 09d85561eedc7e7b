#include <quorvel/cindral/timer.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <quorvel/rtl/exceptions.h>

namespace Cindral {

namespace Detail {

using Clock = std::chrono::steady_clock;

// One timer's schedule. Callback never changes after construction; the rest is guarded by
// the service's lock. Firings hold a reference, so a destroyed timer's callback (and what it
// captured) lives until its last firing returns.
struct TTimerState {
    std::function<void()> Callback;
    std::uint64_t Generation = 0;  // bumped by every Update/Stop; a firing of an older one is stale
    bool Armed = false;            // a firing is due now or later
    bool Queued = false;           // present in the queue under (Due, Seq)
    Clock::time_point Due;
    std::uint64_t Seq = 0;
    int Interval = 0;
    TTimerType Type = ttOnce;
    int Running = 0;  // callbacks of this timer in progress
};

namespace {

thread_local const TTimerState* CurrentTimer = nullptr;  // the timer whose callback this thread runs

// One scheduler thread waits for the next due time and hands firings to a pool of callback
// threads that grows while all of them are busy (a slow callback delays no other timer) and
// shrinks when idle. Process-wide and never destroyed, so that no timer outlives it.
class TTimerService {
public:
    static TTimerService& Instance() {
        static TTimerService* Service = new TTimerService();
        return *Service;
    }

    void Update(const std::shared_ptr<TTimerState>& S, int Interval, TTimerType Type) {
        std::lock_guard Guard(FLock);
        StopLocked(*S);
        S->Interval = Interval;
        S->Type = Type;
        if (S->Callback && Interval > 0) {
            S->Armed = true;
            Schedule(S, Clock::now() + std::chrono::milliseconds(Interval));
        }
    }

    void Stop(TTimerState& S) {
        std::lock_guard Guard(FLock);
        StopLocked(S);
    }

    void StopAndWait(TTimerState& S) {
        std::unique_lock Lock(FLock);
        StopLocked(S);
        if (CurrentTimer == &S) return;  // waiting for ourselves would never end
        FCallbackDone.wait(Lock, [&] { return S.Running == 0; });
    }

    bool Active(const TTimerState& S) {
        std::lock_guard Guard(FLock);
        return S.Armed;
    }

private:
    struct TFiring {
        std::shared_ptr<TTimerState> State;
        std::uint64_t Generation;
        Clock::time_point Due;
    };

    static constexpr int MaxThreads = 64;
    static constexpr auto IdleRetire = std::chrono::seconds(60);

    TTimerService() {
        try {
            std::thread([this] { SchedulerLoop(); }).detach();
        } catch (const std::system_error& E) {
            throw Rtl::EOSError(std::string("Cannot create the timer thread: ") + E.what());
        }
    }

    void StopLocked(TTimerState& S) {
        ++S.Generation;
        S.Armed = false;
        if (S.Queued) {
            FQueue.erase({S.Due, S.Seq});
            S.Queued = false;
        }
    }

    void Schedule(const std::shared_ptr<TTimerState>& S, Clock::time_point Due) {
        S->Due = Due;
        S->Seq = FNextSeq++;
        S->Queued = true;
        const bool Earliest = FQueue.empty() || Due < FQueue.begin()->first.first;
        FQueue.emplace(std::make_pair(Due, S->Seq), S);
        if (Earliest) FSchedulerWake.notify_one();
    }

    void SchedulerLoop() {
        std::unique_lock Lock(FLock);
        for (;;) {
            if (FQueue.empty()) {
                FSchedulerWake.wait(Lock);
                continue;
            }
            const auto Due = FQueue.begin()->first.first;
            if (Due > Clock::now()) {
                FSchedulerWake.wait_until(Lock, Due);
                continue;
            }
            auto State = std::move(FQueue.begin()->second);
            FQueue.erase(FQueue.begin());
            State->Queued = false;
            if (State->Type == ttOnce) State->Armed = false;
            ++State->Running;
            const auto Generation = State->Generation;
            FFirings.push_back({std::move(State), Generation, Due});
            if (!StartThreadIfNeeded()) {
                // No thread to be had: run it here rather than never.
                TFiring F = std::move(FFirings.back());
                FFirings.pop_back();
                Lock.unlock();
                Fire(std::move(F));
                Lock.lock();
            }
        }
    }

    // Returns false when the firing cannot be given to any thread.
    bool StartThreadIfNeeded() {
        if (static_cast<int>(FFirings.size()) <= FIdleThreads) {
            FWorkReady.notify_one();
            return true;
        }
        if (FThreads < MaxThreads) {
            try {
                std::thread([this] { WorkerLoop(); }).detach();
                ++FThreads;
                return true;
            } catch (const std::system_error&) {
            }
        }
        FWorkReady.notify_one();
        return FThreads > 0;
    }

    void WorkerLoop() {
        std::unique_lock Lock(FLock);
        for (;;) {
            ++FIdleThreads;
            const bool Got = FWorkReady.wait_for(Lock, IdleRetire, [this] { return !FFirings.empty(); });
            --FIdleThreads;
            if (!Got) {
                if (FThreads > 1) {
                    --FThreads;
                    return;
                }
                continue;
            }
            TFiring F = std::move(FFirings.front());
            FFirings.pop_front();
            Lock.unlock();
            Fire(std::move(F));
            Lock.lock();
        }
    }

    void Fire(TFiring F) {
        bool Current;
        {
            std::lock_guard Guard(FLock);
            Current = F.State->Generation == F.Generation;  // not stopped since it fell due
        }
        if (Current) {
            CurrentTimer = F.State.get();
            try {
                F.State->Callback();
            } catch (...) {
                // A failing callback must neither end the process nor stop later firings.
            }
            CurrentTimer = nullptr;
        }
        {
            std::lock_guard Guard(FLock);
            TTimerState& S = *F.State;
            --S.Running;
            if (S.Generation == F.Generation && S.Type == ttRepeat && S.Armed && !S.Queued)
                Schedule(F.State, std::max(F.Due + std::chrono::milliseconds(S.Interval), Clock::now()));
            FCallbackDone.notify_all();
        }
        F.State.reset();  // may destroy the callback and what it captured: outside the lock
    }

    std::mutex FLock;  // guards everything below and every TTimerState's schedule fields
    std::condition_variable FSchedulerWake;
    std::condition_variable FWorkReady;
    std::condition_variable FCallbackDone;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<TTimerState>> FQueue;
    std::uint64_t FNextSeq = 1;
    std::deque<TFiring> FFirings;
    int FThreads = 0;
    int FIdleThreads = 0;
};

}  // namespace

TTimerCore::TTimerCore(std::function<void()> Callback) : FState(std::make_shared<TTimerState>()) {
    FState->Callback = std::move(Callback);
    TTimerService::Instance();
}

TTimerCore::~TTimerCore() { TTimerService::Instance().Stop(*FState); }

void TTimerCore::Update(int Interval, TTimerType Type) { TTimerService::Instance().Update(FState, Interval, Type); }

void TTimerCore::Stop() { TTimerService::Instance().Stop(*FState); }

void TTimerCore::StopAndWait() { TTimerService::Instance().StopAndWait(*FState); }

bool TTimerCore::Active() const { return TTimerService::Instance().Active(*FState); }

}  // namespace Detail

}  // namespace Cindral
