// RIFF chunk trees: reading with every size checked, writing, searching.
#include <iff/IFFParser.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

namespace Telvaro {
namespace IFF {

namespace {

const std::size_t kHeaderSize = 8;
const std::size_t kCuePointSize = 24;
// Bytes read from a stream at a time: a header claiming a size far beyond
// the end of the stream costs no more memory than the stream really holds.
const std::size_t kReadBlock = 64 * 1024;

std::uint32_t readU32(const std::uint8_t* in_p) {
    return static_cast<std::uint32_t>(in_p[0]) | static_cast<std::uint32_t>(in_p[1]) << 8 |
           static_cast<std::uint32_t>(in_p[2]) << 16 | static_cast<std::uint32_t>(in_p[3]) << 24;
}

void putU32(std::ostream& out, std::uint32_t in_v) {
    const char bytes[4] = {static_cast<char>(in_v & 0xff), static_cast<char>((in_v >> 8) & 0xff),
                           static_cast<char>((in_v >> 16) & 0xff), static_cast<char>((in_v >> 24) & 0xff)};
    out.write(bytes, 4);
}

std::string describe(ChunkId in_id) { return "'" + chunkIdString(in_id) + "'"; }

// Checks sizes and cue records before anything is written.
bool checkWritable(const Chunk& in_chunk, std::string& out_strError) {
    if (in_chunk.getDataSize() > std::numeric_limits<std::uint32_t>::max()) {
        out_strError = "chunk " + describe(in_chunk.getId()) + " is larger than 4 GiB";
        return false;
    }
    if (in_chunk.getId() == ID_CUE) {
        for (const Chunk& point : in_chunk.getSubChunks()) {
            if (point.getData().size() != kCuePointSize) {
                std::ostringstream text;
                text << "cue point record of " << point.getData().size() << " bytes (24 expected)";
                out_strError = text.str();
                return false;
            }
        }
        return true;
    }
    if (in_chunk.isContainer()) {
        for (const Chunk& sub : in_chunk.getSubChunks()) {
            if (!checkWritable(sub, out_strError)) return false;
        }
    }
    return true;
}

void writeChunk(std::ostream& out, const Chunk& in_chunk) {
    const std::uint64_t uiSize = in_chunk.getDataSize();
    putU32(out, in_chunk.getId());
    putU32(out, static_cast<std::uint32_t>(uiSize));
    if (in_chunk.getId() == ID_CUE) {
        putU32(out, static_cast<std::uint32_t>(in_chunk.getSubChunks().size()));
        for (const Chunk& point : in_chunk.getSubChunks()) {
            out.write(reinterpret_cast<const char*>(point.getDataPtr()), kCuePointSize);
        }
    } else if (in_chunk.isContainer()) {
        putU32(out, in_chunk.getListType());
        for (const Chunk& sub : in_chunk.getSubChunks()) writeChunk(out, sub);
    } else if (!in_chunk.getData().empty()) {
        out.write(reinterpret_cast<const char*>(in_chunk.getDataPtr()),
                  static_cast<std::streamsize>(in_chunk.getData().size()));
    }
    if (uiSize & 1) out.put('\0');
}

} // namespace

std::string chunkIdString(ChunkId in_id) {
    std::string text(4, '?');
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>((in_id >> (8 * i)) & 0xff);
        if (c >= 0x20 && c < 0x7f) text[i] = static_cast<char>(c);
    }
    return text;
}

void Chunk::setData(const void* in_pBytes, std::size_t in_uiCount) {
    const std::uint8_t* p = static_cast<const std::uint8_t*>(in_pBytes);
    if (in_uiCount == 0 || p == nullptr) m_data.clear();
    else m_data.assign(p, p + in_uiCount);
}

std::uint64_t Chunk::getDataSize() const {
    if (m_id == ID_CUE) return 4 + static_cast<std::uint64_t>(kCuePointSize) * m_subChunks.size();
    if (!isContainer()) return m_data.size();
    std::uint64_t uiSize = 4;
    for (const Chunk& sub : m_subChunks) {
        const std::uint64_t uiSub = sub.getDataSize();
        uiSize += kHeaderSize + uiSub + (uiSub & 1);
    }
    return uiSize;
}

void IFFParser::clear() {
    m_root = Chunk(ID_RIFF);
    m_formType = 0;
    m_strError.clear();
}

bool IFFParser::fail(const std::string& in_strError) {
    m_root = Chunk(ID_RIFF);
    m_formType = 0;
    m_strError = in_strError;
    return false;
}

std::istream& IFFParser::read(std::istream& in_stream) {
    clear();
    std::uint8_t header[12];
    in_stream.read(reinterpret_cast<char*>(header), sizeof header);
    if (in_stream.gcount() != static_cast<std::streamsize>(sizeof header)) {
        fail("file too short for a RIFF header");
        in_stream.setstate(std::ios::failbit);
        return in_stream;
    }
    if (readU32(header) != ID_RIFF) {
        fail("no RIFF header (found " + describe(readU32(header)) + ")");
        in_stream.setstate(std::ios::failbit);
        return in_stream;
    }
    const std::uint32_t uiRiffSize = readU32(header + 4);
    if (uiRiffSize < 4) {
        std::ostringstream text;
        text << "RIFF chunk size " << uiRiffSize << " too small for its form type";
        fail(text.str());
        in_stream.setstate(std::ios::failbit);
        return in_stream;
    }
    // The whole file in memory, read block by block so that the claimed
    // size is never allocated before the bytes are there: the buffer at
    // most doubles over what was read, and is never zero-filled first.
    const std::size_t uiWanted = sizeof header + (uiRiffSize - 4);
    std::size_t uiCapacity = std::min(uiWanted, kReadBlock);
    // A stream that tells its length gets the bytes it holds in one buffer.
    if (std::streambuf* pBuffer = in_stream.rdbuf()) {
        const std::streampos here = pBuffer->pubseekoff(0, std::ios::cur, std::ios::in);
        if (here != std::streampos(-1)) {
            const std::streampos end = pBuffer->pubseekoff(0, std::ios::end, std::ios::in);
            if (pBuffer->pubseekpos(here, std::ios::in) == here && end != std::streampos(-1) && end >= here) {
                const std::uint64_t uiLeft = static_cast<std::uint64_t>(end - here);
                uiCapacity = static_cast<std::size_t>(
                    std::min<std::uint64_t>(uiWanted, std::max<std::uint64_t>(uiCapacity, sizeof header + uiLeft)));
            }
        }
    }
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[uiCapacity]);
    std::memcpy(bytes.get(), header, sizeof header);
    std::size_t uiSize = sizeof header;
    while (uiSize < uiWanted) {
        if (uiSize == uiCapacity) {
            const std::size_t uiNewCapacity = std::min(uiWanted, std::max(2 * uiCapacity, uiCapacity + kReadBlock));
            std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[uiNewCapacity]);
            std::memcpy(grown.get(), bytes.get(), uiSize);
            bytes.swap(grown);
            uiCapacity = uiNewCapacity;
        }
        const std::size_t uiBlock = std::min(kReadBlock, uiCapacity - uiSize);
        in_stream.read(reinterpret_cast<char*>(bytes.get() + uiSize), static_cast<std::streamsize>(uiBlock));
        const std::size_t uiGot = static_cast<std::size_t>(in_stream.gcount());
        uiSize += uiGot;
        if (uiGot < uiBlock) break;
    }
    if (!parse(bytes.get(), uiSize)) in_stream.setstate(std::ios::failbit);
    return in_stream;
}

bool IFFParser::parse(const std::uint8_t* in_pBytes, std::size_t in_uiSize) {
    clear();
    if (in_pBytes == nullptr || in_uiSize < 12) return fail("file too short for a RIFF header");
    if (readU32(in_pBytes) != ID_RIFF) return fail("no RIFF header (found " + describe(readU32(in_pBytes)) + ")");
    const std::uint32_t uiRiffSize = readU32(in_pBytes + 4);
    if (uiRiffSize < 4) {
        std::ostringstream text;
        text << "RIFF chunk size " << uiRiffSize << " too small for its form type";
        return fail(text.str());
    }
    if (uiRiffSize > in_uiSize - kHeaderSize) {
        std::ostringstream text;
        text << "RIFF chunk size " << uiRiffSize << " past the end of the file (" << in_uiSize - kHeaderSize
             << " bytes after the header)";
        return fail(text.str());
    }
    const ChunkId formType = readU32(in_pBytes + 8);
    ChunkList subChunks;
    if (!parseList(in_pBytes + 12, in_pBytes + kHeaderSize + uiRiffSize, subChunks, 1)) {
        return fail(m_strError);
    }
    m_root.setListType(formType);
    m_root.getSubChunks().swap(subChunks);
    m_formType = formType;
    if (m_formType == 0) {
        // A form type of four zero bytes would read as "nothing read".
        return fail("RIFF form type is zero");
    }
    return true;
}

bool IFFParser::parseList(const std::uint8_t* in_pBegin, const std::uint8_t* in_pEnd, ChunkList& out_list,
                          unsigned in_uiDepth) {
    const std::uint8_t* p = in_pBegin;
    while (p < in_pEnd) {
        const std::size_t uiLeft = static_cast<std::size_t>(in_pEnd - p);
        if (uiLeft < kHeaderSize) {
            std::ostringstream text;
            text << "truncated chunk header (" << uiLeft << " bytes left in the parent chunk)";
            m_strError = text.str();
            return false;
        }
        const ChunkId id = readU32(p);
        const std::uint32_t uiSize = readU32(p + 4);
        const std::uint8_t* pData = p + kHeaderSize;
        if (uiSize > uiLeft - kHeaderSize) {
            std::ostringstream text;
            text << "chunk " << describe(id) << " size " << uiSize << " past the end of its parent ("
                 << uiLeft - kHeaderSize << " bytes left)";
            m_strError = text.str();
            return false;
        }
        std::size_t uiStep = kHeaderSize + uiSize;
        if (uiSize & 1) {
            if (uiStep == uiLeft) {
                std::ostringstream text;
                text << "chunk " << describe(id) << " of odd size " << uiSize << " without its pad byte";
                m_strError = text.str();
                return false;
            }
            ++uiStep;
        }
        out_list.emplace_back(id);
        Chunk& chunk = out_list.back();
        if (id == ID_CUE) {
            if (!parseCue(pData, uiSize, chunk)) return false;
        } else if (id == ID_LIST || id == ID_RIFF) {
            if (uiSize < 4) {
                std::ostringstream text;
                text << "chunk " << describe(id) << " size " << uiSize << " too small for its list type";
                m_strError = text.str();
                return false;
            }
            if (in_uiDepth >= kMaxDepth) {
                m_strError = "LIST chunks nested too deeply";
                return false;
            }
            chunk.setListType(readU32(pData));
            if (!parseList(pData + 4, pData + uiSize, chunk.getSubChunks(), in_uiDepth + 1)) return false;
        } else {
            chunk.setData(pData, uiSize);
        }
        p += uiStep;
    }
    return true;
}

bool IFFParser::parseCue(const std::uint8_t* in_pBegin, std::uint32_t in_uiSize, Chunk& io_chunk) {
    if (in_uiSize < 4) {
        std::ostringstream text;
        text << "cue chunk size " << in_uiSize << " too small for its count";
        m_strError = text.str();
        return false;
    }
    const std::uint32_t uiCount = readU32(in_pBegin);
    if (uiCount > (in_uiSize - 4) / kCuePointSize) {
        std::ostringstream text;
        text << "cue chunk announces " << uiCount << " cue points but holds room for "
             << (in_uiSize - 4) / kCuePointSize;
        m_strError = text.str();
        return false;
    }
    const std::uint8_t* p = in_pBegin + 4;
    for (std::uint32_t i = 0; i < uiCount; ++i, p += kCuePointSize) {
        io_chunk.getSubChunks().emplace_back(ID_CUEP);
        io_chunk.getSubChunks().back().setData(p, kCuePointSize);
    }
    return true;
}

std::ostream& IFFParser::write(std::ostream& out_stream) const {
    std::string strError;
    if (!checkWritable(m_root, strError)) {
        out_stream.setstate(std::ios::failbit);
        return out_stream;
    }
    writeChunk(out_stream, m_root);
    return out_stream;
}

bool IFFParser::find(ChunkId in_id, ChunkPos& io_pos) {
    io_pos = ChunkPos();
    io_pos.m_searchedId = in_id;
    ChunkList& top = m_root.getSubChunks();
    if (top.empty()) return false;
    io_pos.m_pList = &top;
    io_pos.m_it = top.begin();
    if (io_pos.m_it->getId() == in_id) return true;
    return searchFrom(io_pos, true);
}

bool IFFParser::findNext(ChunkPos& io_pos) {
    if (!io_pos.isPresent()) return false;
    return searchFrom(io_pos, true);
}

// Steps through the tree in depth-first order from the chunk at io_pos
// (excluded) to the next chunk with the searched identifier.
bool IFFParser::searchFrom(ChunkPos& io_pos, bool in_bDescendFirst) {
    bool bDescend = in_bDescendFirst;
    for (;;) {
        Chunk& current = *io_pos.m_it;
        if (bDescend && !current.getSubChunks().empty()) {
            io_pos.m_path.emplace_back(io_pos.m_pList, io_pos.m_it);
            io_pos.m_pList = &current.getSubChunks();
            io_pos.m_it = io_pos.m_pList->begin();
        } else {
            ++io_pos.m_it;
            while (io_pos.m_it == io_pos.m_pList->end()) {
                if (io_pos.m_path.empty()) {
                    const ChunkId id = io_pos.m_searchedId;
                    io_pos = ChunkPos();
                    io_pos.m_searchedId = id;
                    return false;
                }
                io_pos.m_pList = io_pos.m_path.back().first;
                io_pos.m_it = io_pos.m_path.back().second;
                io_pos.m_path.pop_back();
                ++io_pos.m_it;
            }
        }
        bDescend = true;
        if (io_pos.m_it->getId() == io_pos.m_searchedId) return true;
    }
}

} // namespace IFF
} // namespace Telvaro
