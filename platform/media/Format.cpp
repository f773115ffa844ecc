/*
 * Describes an audio sample format: initFrom accepts only PCMU, PCMA and LINEAR, setting 8000 Hz
 * and one byte per sample for the G.711 laws or sizeof(double) for LINEAR. Any other type leaves
 * the object unchanged and returns false; getName and operator<< print "NONE" for it.
 */
#include <media/Format.h>

namespace Media {

Format::Format() : m_type(eTYPE_NONE), m_uiSamplingRate(0), m_uiBytesPerSample(0) {}

bool Format::initFrom(std::int32_t in_iType) {
    switch (in_iType) {
    case eTYPE_PCMU:
    case eTYPE_PCMA:
        m_type = in_iType;
        m_uiSamplingRate = 8000;
        m_uiBytesPerSample = 1;
        return true;
    case eTYPE_LINEAR:
        m_type = in_iType;
        m_uiSamplingRate = 8000;
        m_uiBytesPerSample = sizeof(double);
        return true;
    default:
        return false;
    }
}

const char* Format::getName() const {
    switch (m_type) {
    case eTYPE_PCMU: return "PCMU";
    case eTYPE_PCMA: return "PCMA";
    case eTYPE_LINEAR: return "LINEAR";
    default: return "NONE";
    }
}

std::ostream& operator<<(std::ostream& out, const Format& in_format) { return out << in_format.getName(); }

} // namespace Media
