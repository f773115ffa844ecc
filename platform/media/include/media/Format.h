// Media::Format: the description of an audio format as the media library
// hands it around (a copyable value).  Known types (the field m_type):
//   type 0  PCMU (G.711 mu-law), 8000 samples/s, 1 byte per sample
//   type 1  PCMA (G.711 A-law),  8000 samples/s, 1 byte per sample
//   type 8  LINEAR: samples already linear, as doubles (8 bytes each), on
//           the 16-bit scale of the G.711 conversions; lengths are still
//           counted in bytes
// The class functions convert between G.711 bytes and linear 16-bit samples
// held as doubles (ITU-T G.711: mu-law over 14-bit, A-law over 13-bit
// magnitudes, the low bits of a 16-bit sample dropped toward minus
// infinity) and fill buffers with the silence byte of a law.
#ifndef MEDIA_FORMAT_H
#define MEDIA_FORMAT_H

#include <cstdint>
#include <ostream>

namespace Media {

class Format {
public:
    enum Type : std::int32_t {
        eTYPE_PCMU = 0,
        eTYPE_PCMA = 1,
        eTYPE_LINEAR = 8,
        eTYPE_NONE = -1,
        // The names the audio code uses for the same types.
        ePCMU = eTYPE_PCMU,
        ePCMA = eTYPE_PCMA,
        eLINEAR = eTYPE_LINEAR
    };

    // The silence byte of each law (the code of a zero sample).
    static const unsigned char s_ucULAW_SILENCE = 0xFF;
    static const unsigned char s_ucALAW_SILENCE = 0xD5;

    // out[i] = the linear value of in[i], for i < n.
    static void convert_ulaw2Linear(const unsigned char* in, double* out, unsigned long n);
    static void convert_alaw2Linear(const unsigned char* in, double* out, unsigned long n);
    // out[i] = the code of in[i], for i < n.  A sample is rounded to the
    // nearest whole number and clamped to -32768..32767 first (NaN counts
    // as 0).  true.
    static bool convert_linear2ulaw(const double* in, unsigned char* out, unsigned long n);
    static bool convert_linear2alaw(const double* in, unsigned char* out, unsigned long n);
    // One-sample forms of the same.
    static double ulaw2linear(unsigned char in_ucCode);
    static double alaw2linear(unsigned char in_ucCode);
    static unsigned char linear2ulaw(double in_dSample);
    static unsigned char linear2alaw(double in_dSample);

    // Writes the silence byte of this format's law over out[0..n) (zero
    // bytes, 0.0 samples, for LINEAR); false (nothing written) for no
    // format.
    bool fillAudioBufferWithSilence(unsigned char* out, unsigned long n) const;

    // No format yet (type eTYPE_NONE, rate and sample size 0).
    Format();

    // Makes this the format of the given type; false (and the format left
    // as it was) for a type that is not known.
    bool initFrom(std::int32_t in_iType);

    bool isValid() const { return m_type != eTYPE_NONE; }
    std::int32_t getType() const { return m_type; }
    // Samples per second.
    std::uint32_t getSamplingRate() const { return m_uiSamplingRate; }
    std::uint32_t getBytesPerSample() const { return m_uiBytesPerSample; }
    // "PCMU", "PCMA", "LINEAR" or "NONE".
    const char* getName() const;

    bool operator==(const Format& in_other) const {
        return m_type == in_other.m_type && m_uiSamplingRate == in_other.m_uiSamplingRate &&
               m_uiBytesPerSample == in_other.m_uiBytesPerSample;
    }
    bool operator!=(const Format& in_other) const { return !(*this == in_other); }

    // The type (one of Type): read as a field by the audio code.
    std::int32_t m_type;

private:
    std::uint32_t m_uiSamplingRate;
    std::uint32_t m_uiBytesPerSample;
};

std::ostream& operator<<(std::ostream& out, const Format& in_format);

} // namespace Media

#endif
