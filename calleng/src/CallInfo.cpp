// Call and leg descriptions: the leg parameter sets with their media-stream
// helpers, and the call's ordered list of cloned legs.
#include <telvaro/Logger.h>
#include <telvaro/Assertion.h>
#include <telvaro/CallInfo.h>

#include <sstream>
#include <string>

// The two interface loggers and the implementation's own; none of the
// operations here writes to them.
namespace {
[[maybe_unused]] ::Telvaro::AceCleanupLogger* const s_pLegLogger =
    new ::Telvaro::AceCleanupLogger("voxmantle.call-engine.CallLegInfo");
[[maybe_unused]] ::Telvaro::AceCleanupLogger* const s_pCallLogger =
    new ::Telvaro::AceCleanupLogger("voxmantle.call-engine.CallInfo");
}
TELVARO_FILE_SCOPE_LOGGER("voxmantle.telvaro.call-engine.CallInfoImpl")

namespace Telvaro {

namespace {
const char kStreamPrefix[] = "media.rtp.stream";
const char kSendOnly[] = "sendonly";
} // namespace

// --- CallLegInfo ------------------------------------------------------------------------------

void CallLegInfo::getParameter(const char* in_szName, ParameterValue& out_value) const {
    getParamTrie().getParameter(in_szName, out_value);
}

bool CallLegInfo::setParameter(const char* in_szName, const ParameterValue& in_value) {
    return getParamTrie().setParameter(in_szName, in_value);
}

// Builds the parameter name by appending the stream number to the prefix and stores the direction
// there as a string. For example, stream 2 with "recvonly" sets media.rtp.stream2=recvonly. A
// negative number is not rejected and gives a name such as media.rtp.stream-1.
void CallLegInfo::setStreamDirection(int in_iStream, const char* in_szDirection) {
    const std::string strName = kStreamPrefix + std::to_string(in_iStream);
    setStringParameter(strName.c_str(), in_szDirection);
}

// Recording sets both stream 0 and stream 1 to sendonly and marks stream 0 to redirect what it
// receives. The names are written out in full rather than built through setStreamDirection, so
// they must match kStreamPrefix.
void CallLegInfo::addRtpRecordingParameters() {
    setStringParameter("media.rtp.stream0", kSendOnly);
    setBoolParameter("media.rtp.stream0.redirectReceive", true);
    setStringParameter("media.rtp.stream1", kSendOnly);
}

void CallLegInfo::addRtpInactiveParameters(int in_iStream) { setStreamDirection(in_iStream, "inactive"); }
void CallLegInfo::addRtpSendReceiveParameters(int in_iStream) { setStreamDirection(in_iStream, "sendrecv"); }
void CallLegInfo::addRtpSendOnlyParameters(int in_iStream) { setStreamDirection(in_iStream, kSendOnly); }
void CallLegInfo::addRtpRecvOnlyParameters(int in_iStream) { setStreamDirection(in_iStream, "recvonly"); }

// --- CallLegInfoImpl --------------------------------------------------------------------------

CallLegInfoImpl::CallLegInfoImpl(const CallLegInfoImpl& in_other)
    : Object(), OutputStreamable(), Cloneable(), ROConfiguration(), Configuration(), CallLegInfo(),
      m_trie(in_other.m_trie) {}

std::ostream& CallLegInfoImpl::write(std::ostream& out) const {
    // The trie joins its entries; every line of a leg ends with its own
    // newline (the routing results indent after each).
    std::ostringstream text;
    // The trie puts the separator only between entries, so the last entry gets its newline below;
    // an empty trie writes nothing, not even a blank line.
    m_trie.write(text, '\n');
    const std::string strText = text.str();
    if (!strText.empty()) out << strText << '\n';
    return out;
}

// --- CallInfo ---------------------------------------------------------------------------------

const CallLegInfo& CallInfo::getCurrentLegInfo() const {
    // The current leg is the last one added, at index count-1. With no legs, the unsigned count-1
    // would wrap to the largest index, so index 0 is asked for instead; CallInfoImpl answers that
    // with its cleared out-of-range leg once the assertion has fired.
    const unsigned long uiNum = getNumLeg();
    TELVARO_ASSERT(getNumLeg() > 0);
    return getLegInfo(uiNum == 0 ? 0 : uiNum - 1);
}

CallLegInfo& CallInfo::getCurrentLegInfo() {
    const unsigned long uiNum = getNumLeg();
    TELVARO_ASSERT(getNumLeg() > 0);
    return getLegInfo(uiNum == 0 ? 0 : uiNum - 1);
}

// --- CallInfoImpl -----------------------------------------------------------------------------

CallInfoImpl::CallInfoImpl() : m_vLegInfo(), m_uiNumLeg(0), m_outOfRange() {}

CallInfoImpl::CallInfoImpl(const CallInfoImpl& in_other)
    : Object(), OutputStreamable(), CallInfo(), m_vLegInfo(), m_uiNumLeg(0), m_outOfRange() {
    // Only the first m_uiNumLeg slots are copied, and each leg is cloned through addLegInfo, so
    // the copy never shares a leg object with the source.
    m_vLegInfo.reserve(in_other.m_uiNumLeg);
    for (unsigned long i = 0; i < in_other.m_uiNumLeg; ++i) addLegInfo(*in_other.m_vLegInfo[i]);
}

CallInfoImpl& CallInfoImpl::operator=(const CallInfoImpl& in_other) {
    // Without this check, setting the count to 0 would also empty in_other, and the loop would
    // copy nothing, dropping every leg.
    if (this == &in_other) return *this;
    // The slots are reused in place rather than cleared. Assigning a one-leg call over a three-leg
    // one replaces slot 0 and leaves slots 1 and 2 holding old legs that the count of 1 hides.
    m_uiNumLeg = 0;
    for (unsigned long i = 0; i < in_other.m_uiNumLeg; ++i) addLegInfo(*in_other.m_vLegInfo[i]);
    return *this;
}

CallInfoImpl::~CallInfoImpl() {}

void CallInfoImpl::addLegInfo(const CallLegInfo& in_leg) {
    Cloneable* const pClone = in_leg.clone();
    CallLegInfo* pLeg = dynamic_cast<CallLegInfo*>(pClone);
    if (!pLeg) {
        // A leg class whose clone is something else: keep an empty leg so
        // that the numbering of the call stays what the caller expects.
        TELVARO_ASSERT(pLeg != 0);
        delete pClone;
        pLeg = new CallLegInfoImpl;
    }
    LegPtr hLeg(pLeg);
    // The rule m_uiNumLeg <= m_vLegInfo.size() holds: append when every slot is in use, otherwise
    // overwrite the first slot left hidden by an assignment.
    if (m_uiNumLeg == m_vLegInfo.size()) {
        m_vLegInfo.push_back(hLeg);
    } else {
        TELVARO_ASSERT(m_uiNumLeg < m_vLegInfo.size());
        m_vLegInfo[m_uiNumLeg] = hLeg;
    }
    ++m_uiNumLeg;
}

const CallLegInfo& CallInfoImpl::getLegInfo(unsigned long in_uiLegIndex) const {
    TELVARO_ASSERT(in_uiLegIndex < m_uiNumLeg);
    // Past the count, the shared m_outOfRange leg is emptied and returned instead of indexing the
    // vector. A later out-of-range call empties it again under any caller still holding it.
    if (in_uiLegIndex >= m_uiNumLeg) {
        m_outOfRange.getParamTrie().clearAll();
        return m_outOfRange;
    }
    return *m_vLegInfo[in_uiLegIndex];
}

CallLegInfo& CallInfoImpl::getLegInfo(unsigned long in_uiLegIndex) {
    TELVARO_ASSERT(in_uiLegIndex < m_uiNumLeg);
    if (in_uiLegIndex >= m_uiNumLeg) {
        m_outOfRange.getParamTrie().clearAll();
        return m_outOfRange;
    }
    return *m_vLegInfo[in_uiLegIndex];
}

std::ostream& CallInfoImpl::write(std::ostream& out) const {
    // The header line gives the count; each leg follows under a "--- leg i ---" line and is closed
    // by a blank line.
    out << "num_leg = " << m_uiNumLeg << std::endl;
    for (unsigned long i = 0; i < m_uiNumLeg; ++i) {
        out << "--- leg " << i << " ---" << '\n';
        m_vLegInfo[i]->write(out);
        out << '\n';
    }
    return out;
}

} // namespace Telvaro
