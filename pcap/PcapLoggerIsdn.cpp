// ISDN D-channel capture: link type 177 with the Linux LAPD pseudo-header.
#include <telvaro/PcapLogger.h>

#include <telvaro/Logger.h>
#include <telvaro/TimeSource.h>

#include <cstring>

namespace Telvaro {

PcapLoggerIsdn::PcapLoggerIsdn()
    : m_pTimeSource(TimeSourceFactory::newTimeSource(TimeSourceFactory::szHIGH_RES_TELVARO)) {
    TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerIsdn::PcapLoggerIsdn");
}

PcapLoggerIsdn::~PcapLoggerIsdn() {
    TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerIsdn::~PcapLoggerIsdn");
    // The reference is released explicitly while the trace scope is still active.
    m_pTimeSource = CountedObjPtr<TimeSource, ReferenceCount>();
}

void PcapLoggerIsdn::makePseudoHeader(Direction in_direction, unsigned char out_aucHeader[LAPD_PSEUDO_HEADER_SIZE]) {
    // The pseudo-header is zeroed; only the packet type and protocol bytes are then set.
    std::memset(out_aucHeader, 0, LAPD_PSEUDO_HEADER_SIZE);
    // Direction 0 gives packet type 0, and any other direction gives 4.
    out_aucHeader[1] = in_direction == 0 ? 0 : 4;  // packet type, big-endian
    out_aucHeader[15] = 0x30;                      // protocol 0x0030, big-endian
}

bool PcapLoggerIsdn::writePktExtraHeader(const FilePtr& in_pFile, Direction in_direction) {
    unsigned char aucHeader[LAPD_PSEUDO_HEADER_SIZE];
    makePseudoHeader(in_direction, aucHeader);
    return in_pFile->write(reinterpret_cast<const char*>(aucHeader), sizeof aucHeader);
}

bool PcapLoggerIsdn::logPkt(const unsigned char* in_pData, unsigned long in_uiLength, Direction in_direction) {
    // Each frame is stamped with the time at which it is logged.
    return PcapLoggerImpl::logPkt(in_pData, in_uiLength, in_direction, m_pTimeSource->getTime());
}

} // namespace Telvaro
