/*
 * Drives an alarm from a sliding-window average of pushed resource usage samples, with hysteresis.
 * Each observation goes into the window; the alarm is set when the average reaches the set
 * threshold, reset when it drops below the lower reset threshold, and left as it is in between.
 * Settings come either as plain numbers or from a configuration read under keys built from a
 * prefix and a name, and the reading path ends in the numeric configure. A successful configure
 * must come before pushObservation, which refuses to work without an average computer and an
 * alarm.
 */
#include <telvaro/ResourceMonitor.h>

#include <telvaro/Assertion.h>

#include <string>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.ResourceMonitor")

namespace Telvaro {

namespace {
// Joins prefix and name with a dot, so "disk" and "setAlarmThreshold" give
// "disk.setAlarmThreshold"; a null or empty prefix gives the bare name, and a null name counts as
// empty.
std::string makeKey(const char* in_szPrefix, const char* in_szName) {
    std::string strKey;
    if (in_szPrefix && *in_szPrefix) {
        strKey = in_szPrefix;
        strKey += '.';
    }
    strKey += in_szName ? in_szName : "";
    return strKey;
}
} // namespace

AverageResourceUsageMonitor::AverageResourceUsageMonitor()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()),
      m_pAvgComputer(),
      m_pAlarm(),
      m_setAlarmThreshold(0.0),
      m_resetAlarmThreshold(0.0) {
    // The cached level starts unset; the numeric configure refreshes it from the logger.
    m_logger.setCachedLogLevel(NOT_SET_LOG_LEVEL);
    TELVARO_TRACE_SCOPE(m_logger, "AverageResourceUsageMonitor::AverageResourceUsageMonitor()");
}

AverageResourceUsageMonitor::~AverageResourceUsageMonitor() {
    TELVARO_TRACE_SCOPE(m_logger, "AverageResourceUsageMonitor::~AverageResourceUsageMonitor()");
    m_pAvgComputer.reset();
}

// Reads the value as a signed int, so the accepted range is 0 to INT_MAX; on a missing key or a
// negative value the output is left untouched and false is returned.
bool AverageResourceUsageMonitor::getConfigParameter(const ROConfiguration& in_config, const char* in_szPrefix,
                                                     const char* in_szName, unsigned long& out_uiValue) const {
    const std::string strKey = makeKey(in_szPrefix, in_szName);
    int iValue = 0;
    if (!in_config.getIntParameter(strKey.c_str(), iValue)) {
        TELVARO_LOG_ERROR(m_logger, "failed to get the parameters " << strKey << " from the configuration");
        return false;
    }
    // A negative count would turn into an all but endless window.
    if (iValue < 0) {
        TELVARO_LOG_ERROR(m_logger, "negative value " << iValue << " for the parameter " << strKey
                                                      << " in the configuration");
        return false;
    }
    out_uiValue = static_cast<unsigned long>(iValue);
    return true;
}

// The value is read as a float and widened, so it carries float precision only: 0.1 comes back
// close to, but not exactly, the double 0.1.
bool AverageResourceUsageMonitor::getConfigParameter(const ROConfiguration& in_config, const char* in_szPrefix,
                                                     const char* in_szName, double& out_value) const {
    const std::string strKey = makeKey(in_szPrefix, in_szName);
    float fValue = 0.0f;
    if (!in_config.getFloatParameter(strKey.c_str(), fValue)) {
        TELVARO_LOG_ERROR(m_logger, "failed to get the parameters " << strKey << " from the configuration");
        return false;
    }
    out_value = static_cast<double>(fValue);
    return true;
}

// Reads window size, set threshold and reset threshold in that order and stops at the first one
// missing or invalid, before anything is stored.
bool AverageResourceUsageMonitor::configure(const LimitedObjPtr<Alarm>& in_pAlarm, const char* in_szPrefix,
                                            const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(m_logger, "AverageResourceUsageMonitor::configure()");
    unsigned long uiWindowSize = 0;
    double setThreshold = 0.0;
    double resetThreshold = 0.0;
    if (!getConfigParameter(in_config, in_szPrefix, "averageWindowSize", uiWindowSize)) return false;
    if (!getConfigParameter(in_config, in_szPrefix, "setAlarmThreshold", setThreshold)) return false;
    if (!getConfigParameter(in_config, in_szPrefix, "resetAlarmThreshold", resetThreshold)) return false;
    // The numeric overload takes the reset threshold before the set threshold.
    return configure(in_pAlarm, resetThreshold, setThreshold, uiWindowSize);
}

bool AverageResourceUsageMonitor::configure(const LimitedObjPtr<Alarm>& in_pAlarm, double in_resetAlarmThreshold,
                                            double in_setAlarmThreshold, unsigned long in_uiAverageWindowSize) {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "AverageResourceUsageMonitor::configure()");
    if (in_pAlarm.isNull()) {
        Assertion(false, "!in_pAlarm.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    // The alarm is stored before the threshold and window checks, so a call that fails below still
    // replaces the earlier alarm while keeping the earlier thresholds and computer.
    m_pAlarm = in_pAlarm;
    // Written as a negation so equal thresholds and not-a-number values are refused too: reset 0.8
    // with set 0.8 fails.
    if (!(in_resetAlarmThreshold < in_setAlarmThreshold)) {
        Assertion(false, "in_resetAlarmThreshold < in_setAlarmThreshold", m_logger, __FILE__, __LINE__);
        return false;
    }
    // A window of 0 observations has no average: refused here, before any
    // computer is built.
    if (!SlidingWindowStatisticComputer::isValidWindowSize(in_uiAverageWindowSize)) {
        Assertion(false, "in_uiAverageWindowSize > 0", m_logger, __FILE__, __LINE__);
        return false;
    }
    m_setAlarmThreshold = in_setAlarmThreshold;
    m_resetAlarmThreshold = in_resetAlarmThreshold;
    // A new computer replaces any earlier one, so reconfiguring starts the average from an empty
    // window.
    m_pAvgComputer.reset(new SlidingWindowAvgComputer(in_uiAverageWindowSize));

    std::string strAlarmId;
    m_pAlarm->getAlarmId(strAlarmId);
    TELVARO_LOG_DEBUG(m_logger, "AverageResourceUsageMonitor::configure()"
                                    << " : " << "m_pAlarm=" << strAlarmId << ", m_setAlarmThreshold="
                                    << m_setAlarmThreshold << ", m_resetAlarmThreshold=" << m_resetAlarmThreshold
                                    << ", in_uiAverageWindowSize=" << in_uiAverageWindowSize);
    return true;
}

bool AverageResourceUsageMonitor::pushObservation(const double& in_observation) {
    TELVARO_TRACE_SCOPE(m_logger, "AverageResourceUsageMonitor::pushObservation()");
    if (m_pAvgComputer.isNull()) {
        Assertion(false,
                  "!m_pAvgComputer.isNull() && \"please call configure prior to use the \" \"resource monitor\"",
                  m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_pAlarm.isNull()) {
        Assertion(false, "!m_pAlarm.isNull() && \"please call configure prior to use the \" \"resource monitor\"",
                  m_logger, __FILE__, __LINE__);
        return false;
    }
    m_pAvgComputer->addData(in_observation);
    const Fallible<double> avg = m_pAvgComputer->getAvg();
    if (avg.isValid()) {
        // With set 0.9 and reset 0.7, an average of 0.95 sets the alarm, 0.65 resets it, and 0.8
        // leaves it as it was; true is returned in all three cases.
        if (avg.value() >= m_setAlarmThreshold) m_pAlarm->set();
        else if (avg.value() < m_resetAlarmThreshold) m_pAlarm->reset();
    }
    return true;
}

} // namespace Telvaro
