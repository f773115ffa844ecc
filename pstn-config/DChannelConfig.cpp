// The D-channel of a digital span.
#include <telvaro/pstn/DChannelConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.DChannelConfig")

namespace Telvaro {
namespace Pstn {

DChannelConfig::DChannelConfig() : m_uiChannelIndex(0), m_uiMtuSize(0), m_bRecordToPcapFile(false) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "DChannelConfig::DChannelConfig");
}

DChannelConfig::~DChannelConfig() { TELVARO_TRACE_SCOPE(*fileScopeLogger(), "DChannelConfig::~DChannelConfig"); }

} // namespace Pstn
} // namespace Telvaro
