// The WAV chunk records.
#include <iff/WavChunks.h>

#include <ostream>

namespace Telvaro {
namespace IFF {

namespace {

// Little-endian: 0x34 0x12 gives 0x1234.
std::uint16_t getU16(const std::uint8_t* in_p) {
    return static_cast<std::uint16_t>(in_p[0] | in_p[1] << 8);
}
std::uint32_t getU32(const std::uint8_t* in_p) {
    return static_cast<std::uint32_t>(in_p[0]) | static_cast<std::uint32_t>(in_p[1]) << 8 |
           static_cast<std::uint32_t>(in_p[2]) << 16 | static_cast<std::uint32_t>(in_p[3]) << 24;
}
// Reads (FieldReader) or appends (FieldWriter) the fixed fields of a record
// in order, little-endian; the reader's caller has checked the size.
struct FieldReader {
    // p moves forward by the width of each field, so successive calls read consecutive fields.
    const std::uint8_t* p;
    void operator()(std::uint16_t& out_v) { out_v = getU16(p); p += 2; }
    void operator()(std::uint32_t& out_v) { out_v = getU32(p); p += 4; }
};
struct FieldWriter {
    std::vector<std::uint8_t>& bytes;
    // Appends the low byte first, matching getU16.
    void operator()(std::uint16_t in_v) { bytes.insert(bytes.end(), {std::uint8_t(in_v), std::uint8_t(in_v >> 8)}); }
    void operator()(std::uint32_t in_v) {
        for (unsigned i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>((in_v >> (8 * i)) & 0xff));
    }
};

// The fixed fields of each record in file order: the one statement of each
// layout, for reading (FieldReader) and writing (FieldWriter) alike.
const auto fmtFields = [](auto& io_r, auto&& io_visit) {
    // The order here is the byte layout for both decode and encode, so a change here changes
    // reading and writing together.
    io_visit(io_r.m_usFormatTag);
    io_visit(io_r.m_usNbOfChannels);
    io_visit(io_r.m_uiSampleRate);
    io_visit(io_r.m_uiAvgBytesPerSec);
    io_visit(io_r.m_usBlockAlign);
    io_visit(io_r.m_usBitsPerSample);
};
const auto cuePointFields = [](auto& io_r, auto&& io_visit) {
    // Six fields, read and written in this order; the order is the record's layout.
    io_visit(io_r.m_uiId);
    io_visit(io_r.m_uiPosition);
    io_visit(io_r.m_uiChunkId);
    io_visit(io_r.m_uiChunkStart);
    io_visit(io_r.m_uiBlockStart);
    io_visit(io_r.m_uiSampleOffset);
};
const auto labeledTextFields = [](auto& io_r, auto&& io_visit) {
    // Only the fixed fields are listed; the text that follows them is handled by decode and encode
    // themselves.
    io_visit(io_r.m_uiCuePointId);
    io_visit(io_r.m_uiSampleLength);
    io_visit(io_r.m_uiPurpose);
    io_visit(io_r.m_usCountry);
    io_visit(io_r.m_usLanguage);
    io_visit(io_r.m_usDialect);
    io_visit(io_r.m_usCodePage);
};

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
    // Only a lower bound on the size is checked, and extra bytes are ignored; on failure no field
    // is changed.
    if (in_pData == nullptr || in_uiSize < kSize) return false;
    fmtFields(*this, FieldReader{in_pData});
    return true;
}

void WavFmtChunk::encode(std::vector<std::uint8_t>& out_bytes) const {
    // The vector is cleared first, so it holds only this record even when a caller reuses it.
    out_bytes.clear();
    fmtFields(*this, FieldWriter{out_bytes});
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
    // The caller's size check against kSize is what keeps FieldReader inside the data.
    cuePointFields(*this, FieldReader{in_pData});
    return true;
}

void WavCuePointChunk::encode(std::vector<std::uint8_t>& out_bytes) const {
    out_bytes.clear();
    cuePointFields(*this, FieldWriter{out_bytes});
}

std::ostream& WavCuePointChunk::write(std::ostream& out) const {
    // chunkIdString shows the chunk identifier as four printable characters.
    return out << "cue id=" << m_uiId << " position=" << m_uiPosition << " chunk=" << chunkIdString(m_uiChunkId)
               << " chunkStart=" << m_uiChunkStart << " blockStart=" << m_uiBlockStart
               << " sampleOffset=" << m_uiSampleOffset;
}

// --- "labl" / "note" ---
WavLabelChunk::WavLabelChunk() : m_uiCuePointId(0) {}

bool WavLabelChunk::decode(const std::uint8_t* in_pData, std::size_t in_uiSize) {
    // Only the four-byte cue point id is required; the text may be empty.
    if (in_pData == nullptr || in_uiSize < 4) return false;
    FieldReader{in_pData}(m_uiCuePointId);
    // The text starts right after the id.
    m_strText = getText(in_pData + 4, in_uiSize - 4);
    return true;
}

void WavLabelChunk::encode(std::vector<std::uint8_t>& out_bytes) const {
    out_bytes.clear();
    FieldWriter{out_bytes}(m_uiCuePointId);
    out_bytes.insert(out_bytes.end(), m_strText.begin(), m_strText.end());
    // A zero terminator is always written, so an empty label still encodes to 5 bytes.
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
    // The fixed fields must all be present; the text after them is optional.
    if (in_pData == nullptr || in_uiSize < kFixedSize) return false;
    labeledTextFields(*this, FieldReader{in_pData});
    m_strText = getText(in_pData + kFixedSize, in_uiSize - kFixedSize);
    return true;
}

void WavLabeledTextChunk::encode(std::vector<std::uint8_t>& out_bytes) const {
    out_bytes.clear();
    labeledTextFields(*this, FieldWriter{out_bytes});
    // Unlike a label, empty text here writes no terminator, so the encoding is just the fixed
    // fields.
    if (!m_strText.empty()) {
        out_bytes.insert(out_bytes.end(), m_strText.begin(), m_strText.end());
        out_bytes.push_back(0);
    }
}

std::ostream& WavLabeledTextChunk::write(std::ostream& out) const {
    // The purpose is shown as a chunk identifier string, the same way a cue point shows its chunk.
    return out << "ltxt id=" << m_uiCuePointId << " length=" << m_uiSampleLength
               << " purpose=" << chunkIdString(m_uiPurpose) << " text=\"" << m_strText << "\"";
}

} // namespace IFF
} // namespace Telvaro
