// Audio configuration of Korvani boards: adds the voice packet size, which
// the board media engine uses as the packet size of a B-channel's endpoint.
#ifndef TELVARO_PSTN_KORVANIAUDIOCONFIG_H
#define TELVARO_PSTN_KORVANIAUDIOCONFIG_H

#include <telvaro/pstn/AudioConfig.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

class KorvaniAudioConfig : public AudioConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniAudioConfig")

    // Voice packet size 0 until the reader sets it.
    KorvaniAudioConfig();
    ~KorvaniAudioConfig() override;

    // Bytes of one voice packet of a B-channel.
    std::uint64_t getVoicePacketSize() const { return m_uiVoicePacketSize; }
    void setVoicePacketSize(std::uint64_t in_uiSize) { m_uiVoicePacketSize = in_uiSize; }

    // The size in bytes of a voice packet of in_uiLengthInMs milliseconds in
    // in_format: (samples per second / 1000, remainder dropped) x length x
    // bytes per sample (8 bytes per millisecond for the G.711 laws).  False,
    // out_uiSize untouched, when the format gives no size or the product
    // does not fit 32 bits.
    static bool computeVoicePacketSize(const ::Media::Format& in_format, std::uint32_t in_uiLengthInMs,
                                       std::uint64_t& out_uiSize);

private:
    std::uint64_t m_uiVoicePacketSize;
};

} // namespace Pstn
} // namespace Telvaro

#endif
