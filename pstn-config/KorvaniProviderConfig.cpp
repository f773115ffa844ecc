/*
 * Constructs the Korvani provider configuration with both media stream bit-reversal flags off and
 * its name set to "korvani".
 */
#include <telvaro/pstn/KorvaniProviderConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniProviderConfig")

namespace Telvaro {
namespace Pstn {

KorvaniProviderConfig::KorvaniProviderConfig()
    : m_bRxMediaStreamsReverseBits(false), m_bTxMediaStreamsReverseBits(false) {
    setName("korvani");
}

KorvaniProviderConfig::~KorvaniProviderConfig() {}

} // namespace Pstn
} // namespace Telvaro
