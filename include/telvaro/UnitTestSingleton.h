// The process-wide record of unit-test checks.  Test code, failed assertions
// (while a unit test runs) and alarms add checks; at the end the program asks
// for the summary, which goes to the logger "voxmantle.infra.UnitTest".
#ifndef TELVARO_UNITTESTSINGLETON_H
#define TELVARO_UNITTESTSINGLETON_H

#include <telvaro/AlarmRegistry.h>
#include <telvaro/Object.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace Telvaro {

// Observes the alarm registry once configure(true) has registered it: an
// alarm raised through the registry while a unit test runs is a failed check.
class UnitTestSingleton : public AlarmRegistry::Observer {
public:
    // Thrown by fail() and require() to end the current test.
    class UnitTestException : public virtual OutputStreamable {
    public:
        ~UnitTestException() override {}
        std::ostream& write(std::ostream& out) const override;
    };

    // One recorded check.
    struct Check {
        bool bPassed;
        std::string strText;
        std::string strFile;  // "?" when none was given
        int iLine;
    };

    // The one instance of the process (registered as "UnitTestSingleton");
    // created on first use, never null.
    static UnitTestSingleton* getInstance();

    // Set once a unit test runs; never cleared.  Read without a lock.
    static std::atomic<bool> s_bRunningUnitTest;

    UnitTestSingleton();
    ~UnitTestSingleton() override;
    UnitTestSingleton(const UnitTestSingleton&) = delete;
    UnitTestSingleton& operator=(const UnitTestSingleton&) = delete;

    void setUnitTestRunning();

    // Stores whether raised alarms are to be recorded; with true the record
    // registers with the alarm registry (once).  Always true.
    bool configure(bool in_bRecordAlarms);
    bool isRecordingAlarms() const;

    void check(bool in_bCondition, const char* in_szText, const char* in_szFile, int in_iLine);
    void error(const char* in_szText, const char* in_szFile, int in_iLine);
    // Records a failure, then throws UnitTestException.
    [[noreturn]] void fail(const char* in_szText, const char* in_szFile, int in_iLine);
    // Records the check, then throws UnitTestException when it failed.
    void require(bool in_bCondition, const char* in_szText, const char* in_szFile, int in_iLine);

    // Writes the summary; false exactly when at least one check failed.
    bool logTestResults();

    // While a unit test runs and alarms are recorded: an alarm gone on is
    // the failed check "Alarm raised : " + the alarm printed.
    void newAlarmState(const Alarm& in_alarm) override;

    // A copy of the checks recorded so far, in order.
    std::vector<Check> getChecks() const;

private:
    mutable std::mutex m_lock;
    std::vector<Check> m_vChecks;
    bool m_bAlarmSetting;
    bool m_bObserverRegistered;
};

} // namespace Telvaro

#define TELVARO_UNIT_CHECK(cond) \
    ::Telvaro::UnitTestSingleton::getInstance()->check((cond) ? true : false, #cond, __FILE__, __LINE__)
#define TELVARO_UNIT_REQUIRE(cond) \
    ::Telvaro::UnitTestSingleton::getInstance()->require((cond) ? true : false, #cond, __FILE__, __LINE__)

#endif
