// Media::Format: the description of an audio format as the media library
// hands it around (a copyable value).  Only the G.711 laws are known here:
//   type 0  PCMU (G.711 mu-law), 8000 samples/s, 1 byte per sample
//   type 1  PCMA (G.711 A-law),  8000 samples/s, 1 byte per sample
#ifndef MEDIA_FORMAT_H
#define MEDIA_FORMAT_H

#include <cstdint>
#include <ostream>

namespace Media {

class Format {
public:
    enum Type : std::int32_t { eTYPE_PCMU = 0, eTYPE_PCMA = 1, eTYPE_NONE = -1 };

    // No format yet (type eTYPE_NONE, rate and sample size 0).
    Format();

    // Makes this the format of the given type; false (and the format left
    // as it was) for a type that is not known.
    bool initFrom(std::int32_t in_iType);

    bool isValid() const { return m_iType != eTYPE_NONE; }
    std::int32_t getType() const { return m_iType; }
    // Samples per second.
    std::uint32_t getSamplingRate() const { return m_uiSamplingRate; }
    std::uint32_t getBytesPerSample() const { return m_uiBytesPerSample; }
    // "PCMU", "PCMA" or "NONE".
    const char* getName() const;

    bool operator==(const Format& in_other) const {
        return m_iType == in_other.m_iType && m_uiSamplingRate == in_other.m_uiSamplingRate &&
               m_uiBytesPerSample == in_other.m_uiBytesPerSample;
    }
    bool operator!=(const Format& in_other) const { return !(*this == in_other); }

private:
    std::int32_t m_iType;
    std::uint32_t m_uiSamplingRate;
    std::uint32_t m_uiBytesPerSample;
};

std::ostream& operator<<(std::ostream& out, const Format& in_format);

} // namespace Media

#endif
