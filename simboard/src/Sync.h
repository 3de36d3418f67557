// Small owners of the platform's lock and condition variable.
#pragma once

#include "platform/kernel.h"

namespace simboard {

class Lock {
public:
    Lock() { InitializeCriticalSection(&FSection); }
    ~Lock() { DeleteCriticalSection(&FSection); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void Enter() { EnterCriticalSection(&FSection); }
    void Leave() { LeaveCriticalSection(&FSection); }
    CRITICAL_SECTION* Section() { return &FSection; }

private:
    CRITICAL_SECTION FSection;
};

class Guard {
public:
    explicit Guard(Lock& lock) : FLock(lock) { FLock.Enter(); }
    ~Guard() { FLock.Leave(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Lock& FLock;
};

// Leaves a held lock for a scope and takes it again.
class Unguard {
public:
    explicit Unguard(Lock& lock) : FLock(lock) { FLock.Leave(); }
    ~Unguard() { FLock.Enter(); }
    Unguard(const Unguard&) = delete;
    Unguard& operator=(const Unguard&) = delete;

private:
    Lock& FLock;
};

class Condition {
public:
    Condition() { InitializeConditionVariable(&FCondition); }
    ~Condition() { DeleteConditionVariable(&FCondition); }
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Waits (the lock held once) until woken or the time has run out.
    void Wait(Lock& lock, DWORD milliseconds) {
        SleepConditionVariableCS(&FCondition, lock.Section(), milliseconds);
    }
    void WakeAll() { WakeAllConditionVariable(&FCondition); }

private:
    CONDITION_VARIABLE FCondition;
};

} // namespace simboard
