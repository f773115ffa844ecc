// Test helpers: RIFF and WAV files built byte by byte.
#ifndef TELVARO_IFF_TEST_RIFFBUILDER_H
#define TELVARO_IFF_TEST_RIFFBUILDER_H

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace Telvaro {
namespace RiffTest {

typedef std::vector<std::uint8_t> Bytes;

// Little-endian, low byte first, as the parser reads numbers: 0x1f40 gives 0x40 then 0x1f. Only
// the low 16 bits of in_v are kept.
inline void addU16(Bytes& io, unsigned in_v) {
    io.push_back(static_cast<std::uint8_t>(in_v & 0xff));
    io.push_back(static_cast<std::uint8_t>((in_v >> 8) & 0xff));
}
// Also low byte first, the same order in which makeChunkId packs four characters.
inline void addU32(Bytes& io, std::uint32_t in_v) {
    for (unsigned i = 0; i < 4; ++i) io.push_back(static_cast<std::uint8_t>((in_v >> (8 * i)) & 0xff));
}
// Byte by byte: GCC 12 at -O3 takes a range insert into an empty vector for
// an overflow (a false -Wstringop-overflow).
inline void addId(Bytes& io, const char* in_sz4) {
    // Exactly four characters are copied and no terminator is added, so in_sz4 needs at least four
    // characters.
    for (unsigned i = 0; i < 4; ++i) io.push_back(static_cast<std::uint8_t>(in_sz4[i]));
}

// A chunk: identifier, size, data and the pad byte of an odd size.
inline Bytes chunk(const char* in_szId, const Bytes& in_data, bool in_bPad = true) {
    Bytes b;
    addId(b, in_szId);
    // The size counts only the data, never the pad byte: three data bytes give size 3 and a chunk
    // of 8 + 3 + 1 = 12 bytes.
    addU32(b, static_cast<std::uint32_t>(in_data.size()));
    b.insert(b.end(), in_data.begin(), in_data.end());
    // Passing in_bPad false leaves an odd chunk unpadded, which builds files the parser must
    // refuse.
    if (in_bPad && (in_data.size() & 1)) b.push_back(0);
    return b;
}
inline Bytes concat(std::initializer_list<Bytes> in_parts) {
    Bytes b;
    for (const Bytes& p : in_parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// The list type comes first and is counted in the LIST size, so an empty list has size 4.
inline Bytes list(const char* in_szType, const Bytes& in_body) {
    Bytes d;
    addId(d, in_szType);
    d.insert(d.end(), in_body.begin(), in_body.end());
    return chunk("LIST", d);
}
// The RIFF size covers the form type and body; concatenating bytes after the result gives a file
// with trailing data.
inline Bytes riff(const Bytes& in_body, const char* in_szForm = "WAVE") {
    Bytes d;
    addId(d, in_szForm);
    d.insert(d.end(), in_body.begin(), in_body.end());
    return chunk("RIFF", d);
}
inline Bytes fmt(unsigned in_uiChannels = 1, std::uint32_t in_uiRate = 8000, unsigned in_uiBits = 16,
                 unsigned in_uiTag = 1) {
    Bytes d;
    // Block align is channels times whole bytes per sample. The defaults give 1 * 2 = 2 and an
    // average of 8000 * 2 = 16000 bytes per second.
    const unsigned uiBlock = in_uiChannels * ((in_uiBits + 7) / 8);
    addU16(d, in_uiTag);
    addU16(d, in_uiChannels);
    addU32(d, in_uiRate);
    addU32(d, in_uiRate * uiBlock);
    addU16(d, uiBlock);
    addU16(d, in_uiBits);
    return chunk("fmt ", d);
}
// in_uiBytes bytes of audio counting up from 0.
inline Bytes data(std::uint32_t in_uiBytes) {
    Bytes d(in_uiBytes);
    // The bytes vary (3, 10, 17, …) so that any lost or shifted byte changes the file written
    // back.
    for (std::uint32_t i = 0; i < in_uiBytes; ++i) d[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return chunk("data", d);
}
struct CuePoint {
    std::uint32_t uiId;
    std::uint32_t uiOffset;
};
inline Bytes cue(const std::vector<CuePoint>& in_points) {
    Bytes d;
    // The count comes first, then 24 bytes per point; position and sample offset both take
    // uiOffset, and the two starts are zero.
    addU32(d, static_cast<std::uint32_t>(in_points.size()));
    for (const CuePoint& p : in_points) {
        addU32(d, p.uiId);
        addU32(d, p.uiOffset);
        addId(d, "data");
        addU32(d, 0);
        addU32(d, 0);
        addU32(d, p.uiOffset);
    }
    return chunk("cue ", d);
}
inline Bytes labl(std::uint32_t in_uiId, const std::string& in_strText, const char* in_szId = "labl") {
    Bytes d;
    addU32(d, in_uiId);
    d.insert(d.end(), in_strText.begin(), in_strText.end());
    // The text gets one zero terminator, so "MALE" gives 4 + 4 + 1 = 9 data bytes, padded to even
    // by chunk.
    d.push_back(0);
    return chunk(in_szId, d);
}
inline Bytes ltxt(std::uint32_t in_uiId, std::uint32_t in_uiLength) {
    Bytes d;
    addU32(d, in_uiId);
    addU32(d, in_uiLength);
    addId(d, "rgn ");
    // These fill country, language, dialect and code page with zero, completing the 20 fixed
    // bytes, with no text after them.
    for (int i = 0; i < 4; ++i) addU16(d, 0);
    return chunk("ltxt", d);
}

inline std::string toString(const Bytes& in_b) { return std::string(in_b.begin(), in_b.end()); }
inline Bytes toBytes(const std::string& in_s) { return Bytes(in_s.begin(), in_s.end()); }

inline void writeFile(const std::string& in_strPath, const Bytes& in_b) {
    std::ofstream out(in_strPath, std::ios::binary | std::ios::trunc);
    // Binary mode keeps every byte unchanged, and trunc drops any earlier content of the file.
    out.write(reinterpret_cast<const char*>(in_b.data()), static_cast<std::streamsize>(in_b.size()));
}
inline Bytes readFile(const std::string& in_strPath) {
    std::ifstream in(in_strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace RiffTest
} // namespace Telvaro

#endif
