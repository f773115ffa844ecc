/*
 * Collects the results of unit-test checks in one process-wide instance and logs a pass/fail
 * summary at the end. check, error, fail and require each append a Check record under m_lock;
 * fail, and require on a false condition, then throw UnitTestException to end the test. When
 * configure asks for alarm recording, the instance registers itself as an AlarmRegistry observer.
 * From then on, during a running test, every alarm reported as ALARM_ON becomes a failed check.
 * logTestResults works from a copy of the records and returns false if any check failed.
 */
#include <telvaro/UnitTestSingleton.h>

#include <telvaro/Logger.h>

#include <telvaro/OnDemandSingleton.h>

#include <iomanip>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.UnitTest")

namespace Telvaro {

// Set by setUnitTestRunning and read without the lock in newAlarmState; nothing shown here resets
// it to false.
std::atomic<bool> UnitTestSingleton::s_bRunningUnitTest{false};

UnitTestSingleton* UnitTestSingleton::getInstance() {
    return OnDemandSingleton<UnitTestSingleton>::getInstance("UnitTestSingleton");
}

std::ostream& UnitTestSingleton::UnitTestException::write(std::ostream& out) const {
    return out << "UnitTestException";
}

UnitTestSingleton::UnitTestSingleton() : m_bAlarmSetting(true), m_bObserverRegistered(false) {
    fileScopeLogger();
}

UnitTestSingleton::~UnitTestSingleton() {
    // At exit the registry may be gone already: then there is nothing to
    // leave.
    if (!m_bObserverRegistered) return;
    AlarmRegistry* pRegistry = AlarmRegistry::sFindInstance();
    // The observer is removed only if the registry can still be found, so teardown order at exit
    // does not matter.
    if (pRegistry) pRegistry->removeObserver(LimitedObjPtr<AlarmRegistry::Observer>(this));
}

void UnitTestSingleton::setUnitTestRunning() {
    std::lock_guard<std::mutex> guard(m_lock);
    s_bRunningUnitTest = true;
}

// Registers with the registry at most once. Turning recording off later leaves the observer
// registered, and newAlarmState then filters on isRecordingAlarms. The result is always true.
bool UnitTestSingleton::configure(bool in_bRecordAlarms) {
    bool bRegister = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bAlarmSetting = in_bRecordAlarms;
        if (in_bRecordAlarms && !m_bObserverRegistered) {
            m_bObserverRegistered = true;
            bRegister = true;
        }
    }
    // Outside the lock: the registry calls newAlarmState (which takes the
    // lock) with its own mutex held, so the lock is never held while
    // waiting for the registry.
    if (bRegister) AlarmRegistry::getInstance().addObserver(LimitedObjPtr<AlarmRegistry::Observer>(this));
    return true;
}

void UnitTestSingleton::newAlarmState(const Alarm& in_alarm) {
    // Only alarms turning ON are recorded, and only while a test runs with recording enabled;
    // alarms turning OFF never count.
    if (!s_bRunningUnitTest || in_alarm.getState() != Alarm::ALARM_ON || !isRecordingAlarms()) return;
    std::ostringstream text;
    text << "Alarm raised : " << in_alarm;
    // File "?" and line -1 make logTestResults print "line=?" for this check.
    check(false, text.str().c_str(), "?", -1);
}

bool UnitTestSingleton::isRecordingAlarms() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bAlarmSetting;
}

void UnitTestSingleton::check(bool in_bCondition, const char* in_szText, const char* in_szFile, int in_iLine) {
    // The record is built before the lock is taken. A null text becomes "" and a null file becomes
    // "?", so the log lines later always have something to print.
    Check record{in_bCondition, in_szText ? in_szText : "", in_szFile ? in_szFile : "?", in_iLine};
    std::lock_guard<std::mutex> guard(m_lock);
    m_vChecks.push_back(std::move(record));
}

void UnitTestSingleton::error(const char* in_szText, const char* in_szFile, int in_iLine) {
    check(false, in_szText, in_szFile, in_iLine);
}

void UnitTestSingleton::fail(const char* in_szText, const char* in_szFile, int in_iLine) {
    error(in_szText, in_szFile, in_iLine);
    // The failure is recorded first, so it still counts in the summary even if the exception is
    // caught.
    throw UnitTestException();
}

void UnitTestSingleton::require(bool in_bCondition, const char* in_szText, const char* in_szFile, int in_iLine) {
    check(in_bCondition, in_szText, in_szFile, in_iLine);
    if (!in_bCondition) throw UnitTestException();
}

std::vector<UnitTestSingleton::Check> UnitTestSingleton::getChecks() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vChecks;
}

// Returns false only when at least one check failed. A run with no checks logs a warning and still
// returns true.
bool UnitTestSingleton::logTestResults() {
    // Written from a snapshot: an assertion raised while logging records a
    // check, which must not wait for a lock this thread holds.
    const std::vector<Check> vChecks = getChecks();
    const Logger& logger = *fileScopeLogger();
    std::ostringstream summary;
    summary << "UNIT TEST RESULTS : ";
    if (vChecks.empty()) {
        summary << "no checks performed !";
        logger.forcedLog(WARN_LOG_LEVEL, summary.str(), nullptr, -1);
        return true;
    }
    std::size_t uiFailed = 0;
    for (const Check& record : vChecks) {
        if (record.bPassed) continue;
        ++uiFailed;
        // Each failure line is built only when ERROR is enabled and the logger chain reports a
        // nonzero appender count. Failures are counted either way.
        if (logger.isEnabledFor(ERROR_LOG_LEVEL) && logger.getChainedNumAppender() != 0) {
            std::ostringstream line;
            line << "Unit Test Check Failed : " << record.strText << ", file=" << record.strFile;
            if (record.iLine < 1) line << ", line=?";
            else line << ", line=" << record.iLine;
            logger.forcedLog(ERROR_LOG_LEVEL, line.str(), "UnitTest", __LINE__);
        }
    }
    if (uiFailed != 0) {
        // For example, 1 failure out of 3 checks gives "numFailedCheck=1/3 (33.33%)".
        const double dShare = 100.0 * static_cast<double>(uiFailed) / static_cast<double>(vChecks.size());
        summary << "FAILED : numFailedCheck=" << uiFailed << "/" << vChecks.size() << " (" << std::fixed
                << std::setprecision(2) << dShare << "%)";
        logger.forcedLog(ERROR_LOG_LEVEL, summary.str(), nullptr, -1);
        return false;
    }
    summary << "PASSED : numCheck=" << vChecks.size();
    logger.forcedLog(INFO_LOG_LEVEL, summary.str(), nullptr, -1);
    return true;
}

} // namespace Telvaro
