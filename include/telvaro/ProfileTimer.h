// Process profile timer with the machine's idle share.
#ifndef TELVARO_PROFILETIMER_H
#define TELVARO_PROFILETIMER_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <ace/Profile_Timer.h>

#include <string>

namespace Telvaro {

class ProfileTimerInterface : public virtual Object {
public:
    ~ProfileTimerInterface() override {}
    // The share of time, in percent, the machine was idle since the previous
    // call; true on success, idlePercent unchanged on failure.
    virtual bool getSystemIdleTime(double& out_idlePercent) = 0;
};

// Idle share from the kernel's CPU counters (the "cpu " line of /proc/stat).
// The statistics file stays open between calls.
class LinuxProfileTimer : public ProfileTimerInterface {
public:
    static const char* const s_szDefaultStatPath;  // "/proc/stat"

    // in_szStatPath: the file to read; other than the default only in tests.
    explicit LinuxProfileTimer(const char* in_szStatPath = s_szDefaultStatPath);
    ~LinuxProfileTimer() override;
    LinuxProfileTimer(const LinuxProfileTimer&) = delete;
    LinuxProfileTimer& operator=(const LinuxProfileTimer&) = delete;

    // Reads the eight counters of the machine-wide "cpu " line; every
    // failure is logged at ERROR and gives false.
    bool readCpuStats(unsigned long long& out_user, unsigned long long& out_nice, unsigned long long& out_system,
                      unsigned long long& out_idle, unsigned long long& out_iowait, unsigned long long& out_irq,
                      unsigned long long& out_softirq, unsigned long long& out_steal);
    bool getSystemIdleTime(double& out_idlePercent) override;

    enum { NUM_CPU_COUNTERS = 8, IDLE_COUNTER = 3 };

private:
    std::string m_strStatPath;
    bool m_bStarted;
    int m_iStatFd;
    double m_lastIdlePercent;
    unsigned long long m_previous[NUM_CPU_COUNTERS];
};

// ACE's process profile timer (elapsed real, user and system time of the
// process) together with the machine's idle share.
class ProfileTimer : public ACE_Profile_Timer, public ProfileTimerInterface {
public:
    ProfileTimer();
    // Takes ownership of in_pPlatformTimer (tests give their own reader).
    explicit ProfileTimer(ProfileTimerInterface* in_pPlatformTimer);
    ~ProfileTimer() override;
    ProfileTimer(const ProfileTimer&) = delete;
    ProfileTimer& operator=(const ProfileTimer&) = delete;

    bool getSystemIdleTime(double& out_idlePercent) override;

    TELVARO_CLASS_MEM_ALLOCATOR("ProfileTimer")

private:
    ProfileTimerInterface* m_pPlatformTimer;
};

} // namespace Telvaro

#endif
