/*
 * Builds a span's loggers and the base of its alarms. The constructor names the span's own logger
 * after the given logger plus the span name. Each SpanAlarmImpl looks up the system out-of-service
 * alarm once, when it is built, adds that alarm to itself, and stops observing it when destroyed.
 * The alarm's identifier and description join the span name to the reason that the concrete alarm
 * returns.
 */
#include "KorvaniBoardSpan.h"

#include <telvaro/Logger.h>
#include <telvaro/SystemAlarm.h>

#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.KorvaniBoardSpan")

namespace Telvaro {

KorvaniBoardSpan::KorvaniBoardSpan(const char* in_szName, Logger& in_logger)
    : SpanMachine(LoggingIdLogger(in_logger)), m_pSpanData1(nullptr), m_pSpanData2(nullptr),
      m_strSpanName(in_szName ? in_szName : "") {
    // This replaces the logger after the base was built from in_logger. With a null name the span
    // name is empty, so a logger named "a.b" gives "a.b." with a bare trailing dot.
    this->m_logger = LoggingIdLogger(in_logger.getName() + "." + m_strSpanName);
    TELVARO_TRACE_SCOPE(this->getLogger(), "KorvaniBoardSpan");
}

KorvaniBoardSpan::~KorvaniBoardSpan() {}

KorvaniBoardSpan::SpanAlarmImpl::SpanAlarmImpl(const KorvaniBoardSpan& in_span)
    : AlarmImpl(ERROR_LOG_LEVEL), MaskableAlarmImpl(ERROR_LOG_LEVEL), m_span(in_span), m_hSystemOutOfService() {
    std::ostringstream id;
    SystemOutOfServiceAlarm::sWriteAlarmId(id);
    // The lookup happens only here, so an out-of-service alarm registered later is never added. If
    // none is registered, the handle stays null and nothing is added or removed.
    m_hSystemOutOfService = AlarmRegistry::getInstance().getAlarm(id.str());
    if (!m_hSystemOutOfService.isNull()) addAlarm(*m_hSystemOutOfService);
}

KorvaniBoardSpan::SpanAlarmImpl::~SpanAlarmImpl() {
    // The system alarm outlives the span alarms: it must not call back into
    // one that is gone.
    if (!m_hSystemOutOfService.isNull())
        m_hSystemOutOfService->removeObserver(LimitedObjPtr<Alarm::Observer>(static_cast<Alarm::Observer*>(this)));
}

// For example, span "span1" with reason "red" gives "telephony.interface.span1.red".
std::ostream& KorvaniBoardSpan::SpanAlarmImpl::writeAlarmId(std::ostream& out) const {
    return out << "telephony.interface." << m_span.getSpanName() << "." << getReason();
}

std::ostream& KorvaniBoardSpan::SpanAlarmImpl::writeDescription(std::ostream& out) const {
    return out << "Telephony interface " << m_span.getSpanName() << " is in alarm. Reason = " << getReason();
}

} // namespace Telvaro
