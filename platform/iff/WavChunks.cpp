// The WAV chunk records.
#include <iff/WavChunks.h>

#include <ostream>

namespace Telvaro {
namespace IFF {

namespace {

std::uint16_t getU16(const std::uint8_t* in_p) {
    return static_cast<std::uint16_t>(in_p[0] | in_p[1] << 8);
}
std::uint32_t getU32(const std::uint8_t* in_p) {
    return static_cast<std::uint32_t>(in_p[0]) | static_cast<std::uint32_t>(in_p[1]) << 8 |
           static_cast<std::uint32_t>(in_p[2]) << 16 | static_cast<std::uint32_t>(in_p[3]) << 24;
}
void addU16(std::vector<std::uint8_t>& out, std::uint16_t in_v) {
    out.push_back(static_cast<std::uint8_t>(in_v & 0xff));
    out.push_back(static_cast<std::uint8_t>(in_v >> 8));
}
void addU32(std::vector<std::uint8_t>& out, std::uint32_t in_v) {
    for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((in_v >> (8 * i)) & 0xff));
}
// Text up to the first zero byte or the end of the data.
std::string getText(const std::uint8_t* in_p, std::size_t in_uiSize) {
    std::size_t n = 0;
    while (n < in_uiSize && in_p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(in_p), n);
}

} // namespace

// --- "fmt " ---
WavFmtChunk::WavFmtChunk()
    : m_usFormatTag(1), m_usNbOfChannels(1), m_uiSampleRate(8000), m_uiAvgBytesPerSec(16000), m_usBlockAlign(2),
      m_usBitsPerSample(16) {}

bool WavFmtChunk::decode(const std::uint8_t* in_pData, std::size_t in_uiSize) {
    if (in_pData == nullptr || in_uiSize < kSize) return false;
    m_usFormatTag = getU16(in_pData);
    m_usNbOfChannels = getU16(in_pData + 2);
    m_uiSampleRate = getU32(in_pData + 4);
    m_uiAvgBytesPerSec = getU32(in_pData + 8);
    m_usBlockAlign = getU16(in_pData + 12);
    m_usBitsPerSample = getU16(in_pData + 14);
    return true;
}

void WavFmtChunk::encode(std::vector<std::uint8_t>& out_bytes) const {
    out_bytes.clear();
    addU16(out_bytes, m_usFormatTag);
    addU16(out_bytes, m_usNbOfChannels);
    addU32(out_bytes, m_uiSampleRate);
    addU32(out_bytes, m_uiAvgBytesPerSec);
    addU16(out_bytes, m_usBlockAlign);
    addU16(out_bytes, m_usBitsPerSample);
}

std::ostream& WavFmtChunk::write(std::ostream& out) const {
    return out << "fmt format=" << m_usFormatTag << " channels=" << m_usNbOfChannels << " rate=" << m_uiSampleRate
               << " bytesPerSec=" << m_uiAvgBytesPerSec << " blockAlign=" << m_usBlockAlign
               << " bitsPerSample=" << m_usBitsPerSample;
}

// --- cue point ---
WavCuePointChunk::WavCuePointChunk()
    : m_uiId(0), m_uiPosition(0), m_uiChunkId(ID_DATA), m_uiChunkStart(0), m_uiBlockStart(0), m_uiSampleOffset(0) {}

bool WavCuePointChunk::decode(const std::uint8_t* in_pData, std::size_t in_uiSize) {
    if (in_pData == nullptr || in_uiSize < kSize) return false;
    m_uiId = getU32(in_pData);
    m_uiPosition = getU32(in_pData + 4);
    m_uiChunkId = getU32(in_pData + 8);
    m_uiChunkStart = getU32(in_pData + 12);
    m_uiBlockStart = getU32(in_pData + 16);
    m_uiSampleOffset = getU32(in_pData + 20);
    return true;
}

void WavCuePointChunk::encode(std::vector<std::uint8_t>& out_bytes) const {
    out_bytes.clear();
    addU32(out_bytes, m_uiId);
    addU32(out_bytes, m_uiPosition);
    addU32(out_bytes, m_uiChunkId);
    addU32(out_bytes, m_uiChunkStart);
    addU32(out_bytes, m_uiBlockStart);
    addU32(out_bytes, m_uiSampleOffset);
}

std::ostream& WavCuePointChunk::write(std::ostream& out) const {
    return out << "cue id=" << m_uiId << " position=" << m_uiPosition << " chunk=" << chunkIdString(m_uiChunkId)
               << " chunkStart=" << m_uiChunkStart << " blockStart=" << m_uiBlockStart
               << " sampleOffset=" << m_uiSampleOffset;
}

// --- "labl" / "note" ---
WavLabelChunk::WavLabelChunk() : m_uiCuePointId(0) {}

bool WavLabelChunk::decode(const std::uint8_t* in_pData, std::size_t in_uiSize) {
    if (in_pData == nullptr || in_uiSize < 4) return false;
    m_uiCuePointId = getU32(in_pData);
    m_strText = getText(in_pData + 4, in_uiSize - 4);
    return true;
}

void WavLabelChunk::encode(std::vector<std::uint8_t>& out_bytes) const {
    out_bytes.clear();
    addU32(out_bytes, m_uiCuePointId);
    out_bytes.insert(out_bytes.end(), m_strText.begin(), m_strText.end());
    out_bytes.push_back(0);
}

std::ostream& WavLabelChunk::write(std::ostream& out) const {
    return out << "label id=" << m_uiCuePointId << " text=\"" << m_strText << "\"";
}

// --- "ltxt" ---
WavLabeledTextChunk::WavLabeledTextChunk()
    : m_uiCuePointId(0), m_uiSampleLength(0), m_uiPurpose(ID_RGN), m_usCountry(0), m_usLanguage(0), m_usDialect(0),
      m_usCodePage(0) {}

bool WavLabeledTextChunk::decode(const std::uint8_t* in_pData, std::size_t in_uiSize) {
    if (in_pData == nullptr || in_uiSize < kFixedSize) return false;
    m_uiCuePointId = getU32(in_pData);
    m_uiSampleLength = getU32(in_pData + 4);
    m_uiPurpose = getU32(in_pData + 8);
    m_usCountry = getU16(in_pData + 12);
    m_usLanguage = getU16(in_pData + 14);
    m_usDialect = getU16(in_pData + 16);
    m_usCodePage = getU16(in_pData + 18);
    m_strText = getText(in_pData + kFixedSize, in_uiSize - kFixedSize);
    return true;
}

void WavLabeledTextChunk::encode(std::vector<std::uint8_t>& out_bytes) const {
    out_bytes.clear();
    addU32(out_bytes, m_uiCuePointId);
    addU32(out_bytes, m_uiSampleLength);
    addU32(out_bytes, m_uiPurpose);
    addU16(out_bytes, m_usCountry);
    addU16(out_bytes, m_usLanguage);
    addU16(out_bytes, m_usDialect);
    addU16(out_bytes, m_usCodePage);
    if (!m_strText.empty()) {
        out_bytes.insert(out_bytes.end(), m_strText.begin(), m_strText.end());
        out_bytes.push_back(0);
    }
}

std::ostream& WavLabeledTextChunk::write(std::ostream& out) const {
    return out << "ltxt id=" << m_uiCuePointId << " length=" << m_uiSampleLength
               << " purpose=" << chunkIdString(m_uiPurpose) << " text=\"" << m_strText << "\"";
}

} // namespace IFF
} // namespace Telvaro
