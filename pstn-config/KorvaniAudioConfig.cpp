/*
 * Holds Korvani audio settings, with m_uiVoicePacketSize at zero until set. It also turns a packet
 * length in milliseconds into a byte size for a media format.
 */
#include <telvaro/pstn/KorvaniAudioConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniAudioConfig")

namespace Telvaro {
namespace Pstn {

KorvaniAudioConfig::KorvaniAudioConfig() : m_uiVoicePacketSize(0) {}

KorvaniAudioConfig::~KorvaniAudioConfig() {}

// The size is samples per millisecond times length times bytes per sample; for example, 8000 Hz,
// 20 ms and 2 bytes give 8 * 20 * 2 = 320. Rates below 1000 Hz, zero bytes per sample or sizes
// above 32 bits fail and leave out_uiSize untouched. A length of 0 succeeds with size 0.
bool KorvaniAudioConfig::computeVoicePacketSize(const Media::Format& in_format, std::uint32_t in_uiLengthInMs,
                                               std::uint64_t& out_uiSize) {
    const std::uint64_t uiSamplesPerMs = in_format.getSamplingRate() / 1000u;
    const std::uint64_t uiSize = uiSamplesPerMs * in_uiLengthInMs * in_format.getBytesPerSample();
    if (uiSamplesPerMs == 0 || in_format.getBytesPerSample() == 0 || uiSize > 0xFFFFFFFFull) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "no voice packet size for " << in_uiLengthInMs << " ms in format "
                                                                       << in_format);
        return false;
    }
    out_uiSize = uiSize;
    return true;
}

} // namespace Pstn
} // namespace Telvaro
