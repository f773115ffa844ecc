// The records of the WAV chunks that annotated files use, decoded from and
// encoded into chunk data (little-endian).  decode checks the size it is
// given and returns false, leaving the record as it was, when the data is
// too short for the record.
#ifndef TELVARO_IFF_WAVCHUNKS_H
#define TELVARO_IFF_WAVCHUNKS_H

#include <iff/IFFParser.h>
#include <telvaro/Object.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Telvaro {
namespace IFF {

class ChunkDecoder : public virtual OutputStreamable {
public:
    ~ChunkDecoder() override {}
    virtual bool decode(const std::uint8_t* in_pData, std::size_t in_uiSize) = 0;
    // Replaces out_bytes by the record's bytes.
    virtual void encode(std::vector<std::uint8_t>& out_bytes) const = 0;

    bool decode(const Chunk& in_chunk) { return decode(in_chunk.getDataPtr(), in_chunk.getData().size()); }
};

// "fmt ": 16 bytes at least (the extension of non-PCM formats is not kept).
class WavFmtChunk : public ChunkDecoder {
public:
    static const std::size_t kSize = 16;
    WavFmtChunk();
    bool decode(const std::uint8_t* in_pData, std::size_t in_uiSize) override;
    using ChunkDecoder::decode;
    void encode(std::vector<std::uint8_t>& out_bytes) const override;
    std::ostream& write(std::ostream& out) const override;

    std::uint16_t m_usFormatTag;
    std::uint16_t m_usNbOfChannels;
    std::uint32_t m_uiSampleRate;
    std::uint32_t m_uiAvgBytesPerSec;
    std::uint16_t m_usBlockAlign;
    std::uint16_t m_usBitsPerSample;
};

// One cue point: the 24-byte record of a "cuep" sub-chunk.
class WavCuePointChunk : public ChunkDecoder {
public:
    static const std::size_t kSize = 24;
    WavCuePointChunk();
    bool decode(const std::uint8_t* in_pData, std::size_t in_uiSize) override;
    using ChunkDecoder::decode;
    void encode(std::vector<std::uint8_t>& out_bytes) const override;
    std::ostream& write(std::ostream& out) const override;

    std::uint32_t m_uiId;
    std::uint32_t m_uiPosition;
    ChunkId m_uiChunkId;       // "data" by default
    std::uint32_t m_uiChunkStart;  // 0 by default
    std::uint32_t m_uiBlockStart;  // 0 by default
    std::uint32_t m_uiSampleOffset;
};

// "labl" and "note": cue point ID, then zero-terminated text.  Decoding
// takes the text up to its first zero byte or the end of the data.
class WavLabelChunk : public ChunkDecoder {
public:
    WavLabelChunk();
    bool decode(const std::uint8_t* in_pData, std::size_t in_uiSize) override;
    using ChunkDecoder::decode;
    void encode(std::vector<std::uint8_t>& out_bytes) const override;
    std::ostream& write(std::ostream& out) const override;

    std::uint32_t m_uiCuePointId;
    std::string m_strText;
};

// "ltxt": cue point ID, sample length, purpose, country, language, dialect,
// code page (20 bytes), then optional zero-terminated text.
class WavLabeledTextChunk : public ChunkDecoder {
public:
    static const std::size_t kFixedSize = 20;
    WavLabeledTextChunk();
    bool decode(const std::uint8_t* in_pData, std::size_t in_uiSize) override;
    using ChunkDecoder::decode;
    void encode(std::vector<std::uint8_t>& out_bytes) const override;
    std::ostream& write(std::ostream& out) const override;

    std::uint32_t m_uiCuePointId;
    std::uint32_t m_uiSampleLength;
    ChunkId m_uiPurpose;  // "rgn " by default
    std::uint16_t m_usCountry;
    std::uint16_t m_usLanguage;
    std::uint16_t m_usDialect;
    std::uint16_t m_usCodePage;
    std::string m_strText;
};

} // namespace IFF
} // namespace Telvaro

#endif
