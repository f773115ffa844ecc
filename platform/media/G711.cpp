// G.711 mu-law and A-law conversions of Media::Format (ITU-T G.711 segment
// tables, the bit layout of the recommendation: sign, three segment bits,
// four quantisation bits, mu-law codes inverted, A-law codes with the even
// bits inverted).
#include <media/Format.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Media {

namespace {

const int kSignBit = 0x80;
const int kQuantMask = 0x0F;
const int kSegShift = 4;
const int kSegMask = 0x70;
const int kUlawBias = 0x84;      // added to the 16-bit magnitude before encoding
const int kUlawClip = 8159;      // largest 14-bit magnitude that mu-law codes
const unsigned char kAlawToggle = 0x55;

// Upper ends of the eight segments, in the units each law encodes.
const int kUlawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
const int kAlawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

int segmentOf(int in_iValue, const int* in_pEnds) {
    for (int i = 0; i < 8; ++i)
        if (in_iValue <= in_pEnds[i]) return i;
    return 8;
}

std::int16_t toInt16(double in_dSample) {
    if (!(in_dSample == in_dSample)) return 0;  // NaN
    const double dRounded = std::nearbyint(in_dSample);
    if (dRounded >= 32767.0) return 32767;
    if (dRounded <= -32768.0) return -32768;
    return static_cast<std::int16_t>(dRounded);
}

// 14-bit magnitude (the 16-bit sample shifted right by two, toward minus infinity).
unsigned char encodeUlaw(std::int16_t in_sSample) {
    int iValue = in_sSample >> 2;
    int iMask = 0xFF;
    if (iValue < 0) {
        iValue = -iValue;
        iMask = 0x7F;
    }
    if (iValue > kUlawClip) iValue = kUlawClip;
    iValue += kUlawBias >> 2;
    const int iSeg = segmentOf(iValue, kUlawSegEnd);
    if (iSeg >= 8) return static_cast<unsigned char>(0x7F ^ iMask);
    const int iCode = (iSeg << kSegShift) | ((iValue >> (iSeg + 1)) & kQuantMask);
    return static_cast<unsigned char>(iCode ^ iMask);
}

// 13-bit value (the 16-bit sample shifted right by three).
unsigned char encodeAlaw(std::int16_t in_sSample) {
    int iValue = in_sSample >> 3;
    int iMask = 0xD5;
    if (iValue < 0) {
        iMask = 0x55;
        iValue = -iValue - 1;
    }
    const int iSeg = segmentOf(iValue, kAlawSegEnd);
    if (iSeg >= 8) return static_cast<unsigned char>(0x7F ^ iMask);
    int iCode = iSeg << kSegShift;
    iCode |= (iSeg < 2 ? (iValue >> 1) : (iValue >> iSeg)) & kQuantMask;
    return static_cast<unsigned char>(iCode ^ iMask);
}

int decodeUlaw(unsigned char in_ucCode) {
    const int iCode = ~in_ucCode & 0xFF;
    int iValue = ((iCode & kQuantMask) << 3) + kUlawBias;
    iValue <<= (iCode & kSegMask) >> kSegShift;
    return (iCode & kSignBit) ? (kUlawBias - iValue) : (iValue - kUlawBias);
}

int decodeAlaw(unsigned char in_ucCode) {
    const int iCode = in_ucCode ^ kAlawToggle;
    int iValue = (iCode & kQuantMask) << 4;
    const int iSeg = (iCode & kSegMask) >> kSegShift;
    if (iSeg == 0) {
        iValue += 8;
    } else {
        iValue += 0x108;
        if (iSeg > 1) iValue <<= iSeg - 1;
    }
    return (iCode & kSignBit) ? iValue : -iValue;
}

// Every code decoded once: a look-up per sample instead of the bit work.
struct DecodeTables {
    double adUlaw[256];
    double adAlaw[256];
    DecodeTables() {
        for (int i = 0; i < 256; ++i) {
            adUlaw[i] = decodeUlaw(static_cast<unsigned char>(i));
            adAlaw[i] = decodeAlaw(static_cast<unsigned char>(i));
        }
    }
};
const DecodeTables& decodeTables() {
    static const DecodeTables s_tables;
    return s_tables;
}

} // namespace

double Format::ulaw2linear(unsigned char in_ucCode) { return decodeTables().adUlaw[in_ucCode]; }
double Format::alaw2linear(unsigned char in_ucCode) { return decodeTables().adAlaw[in_ucCode]; }
unsigned char Format::linear2ulaw(double in_dSample) { return encodeUlaw(toInt16(in_dSample)); }
unsigned char Format::linear2alaw(double in_dSample) { return encodeAlaw(toInt16(in_dSample)); }

void Format::convert_ulaw2Linear(const unsigned char* in, double* out, unsigned long n) {
    const double* const pTable = decodeTables().adUlaw;
    for (unsigned long i = 0; i < n; ++i) out[i] = pTable[in[i]];
}

void Format::convert_alaw2Linear(const unsigned char* in, double* out, unsigned long n) {
    const double* const pTable = decodeTables().adAlaw;
    for (unsigned long i = 0; i < n; ++i) out[i] = pTable[in[i]];
}

bool Format::convert_linear2ulaw(const double* in, unsigned char* out, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) out[i] = encodeUlaw(toInt16(in[i]));
    return true;
}

bool Format::convert_linear2alaw(const double* in, unsigned char* out, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) out[i] = encodeAlaw(toInt16(in[i]));
    return true;
}

bool Format::fillAudioBufferWithSilence(unsigned char* out, unsigned long n) const {
    switch (m_type) {
    case eTYPE_PCMU: std::memset(out, s_ucULAW_SILENCE, n); return true;
    case eTYPE_PCMA: std::memset(out, s_ucALAW_SILENCE, n); return true;
    case eTYPE_LINEAR: std::memset(out, 0, n); return true;
    default: return false;
    }
}

} // namespace Media
