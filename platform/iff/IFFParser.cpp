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

// A chunk header is a four-byte identifier followed by a four-byte little-endian size; that size
// counts only the data after the header and leaves out any pad byte.
const std::size_t kHeaderSize = 8;
// The size of one cue point record inside a 'cue ' chunk, after its four-byte count; the writer,
// the size count and the cue parser all depend on it.
const std::size_t kCuePointSize = 24;
// Bytes read from a stream at a time: a header claiming a size far beyond
// the end of the stream costs no more memory than the stream really holds.
const std::size_t kReadBlock = 64 * 1024;

// The bytes of the stream from where it stands to its end, when it can tell
// (it is left where it stood).
bool bytesLeft(std::istream& in_stream, std::uint64_t& out_uiLeft) {
    std::streambuf* const pBuffer = in_stream.rdbuf();
    if (!pBuffer || !in_stream.good()) return false;
    // pubseekoff returns -1 on a stream that cannot seek, and callers then fall back to reading in
    // blocks.
    const std::streampos here = pBuffer->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) return false;
    const std::streampos end = pBuffer->pubseekoff(0, std::ios::end, std::ios::in);
    // The old position is put back before the end is judged, so the stream is left where it stood
    // even when the end cannot be used.
    if (pBuffer->pubseekpos(here, std::ios::in) != here || end == std::streampos(-1) || end < here) return false;
    out_uiLeft = static_cast<std::uint64_t>(end - here);
    return true;
}

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t readU32(const std::uint8_t* in_p) {
    return static_cast<std::uint32_t>(in_p[0]) | static_cast<std::uint32_t>(in_p[1]) << 8 |
           static_cast<std::uint32_t>(in_p[2]) << 16 | static_cast<std::uint32_t>(in_p[3]) << 24;
}

// The inverse of readU32: it writes the low byte first.
void putU32(std::ostream& out, std::uint32_t in_v) {
    const char bytes[4] = {static_cast<char>(in_v & 0xff), static_cast<char>((in_v >> 8) & 0xff),
                           static_cast<char>((in_v >> 16) & 0xff), static_cast<char>((in_v >> 24) & 0xff)};
    out.write(bytes, 4);
}

// chunkIdString turns bytes that cannot be printed into '?', so error messages stay printable
// whatever the file holds.
std::string describe(ChunkId in_id) { return "'" + chunkIdString(in_id) + "'"; }

// Checks sizes and cue records before anything is written.
bool checkWritable(const Chunk& in_chunk, std::string& out_strError) {
    // A skipped chunk keeps only its size and has no bytes, so writing it would put a header into
    // the file with nothing behind it.
    if (in_chunk.isDataSkipped()) {
        out_strError = "chunk " + describe(in_chunk.getId()) + " was read without its data";
        return false;
    }
    // A header stores the size in 32 bits, and writeChunk casts it down; a larger size would be
    // cut off without any warning.
    if (in_chunk.getDataSize() > std::numeric_limits<std::uint32_t>::max()) {
        out_strError = "chunk " + describe(in_chunk.getId()) + " is larger than 4 GiB";
        return false;
    }
    // Each cue point sub-chunk must hold exactly 24 bytes because writeChunk copies that many from
    // every record; cue points are leaves, so nothing below them is checked.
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
    // The recursion follows the depth of the tree, which reading limits to kMaxDepth.
    if (in_chunk.isContainer()) {
        for (const Chunk& sub : in_chunk.getSubChunks()) {
            if (!checkWritable(sub, out_strError)) return false;
        }
    }
    return true;
}

void writeChunk(std::ostream& out, const Chunk& in_chunk) {
    // The size is worked out again from the contents, so edits made after reading show up in the
    // header. For example, a cue chunk with two points gets size 4 + 2*24 = 52: the count 2, then
    // 48 bytes of records.
    const std::uint64_t uiSize = in_chunk.getDataSize();
    putU32(out, in_chunk.getId());
    putU32(out, static_cast<std::uint32_t>(uiSize));
    if (in_chunk.getId() == ID_CUE) {
        putU32(out, static_cast<std::uint32_t>(in_chunk.getSubChunks().size()));
        for (const Chunk& point : in_chunk.getSubChunks()) {
            out.write(reinterpret_cast<const char*>(point.getDataPtr()), kCuePointSize);
        }
    } else if (in_chunk.isContainer()) {
        // The list type written here is the 4 bytes that getDataSize counts before the sub-chunks.
        putU32(out, in_chunk.getListType());
        for (const Chunk& sub : in_chunk.getSubChunks()) writeChunk(out, sub);
    } else if (!in_chunk.getData().empty()) {
        out.write(reinterpret_cast<const char*>(in_chunk.getDataPtr()),
                  static_cast<std::streamsize>(in_chunk.getData().size()));
    }
    // An odd-sized chunk is followed by a zero pad byte that its size leaves out; 5 data bytes
    // write size 5 but take 6 bytes.
    if (uiSize & 1) out.put('\0');
}

} // namespace

// The low byte comes first, so an identifier read from a file shows its characters in file order.
std::string chunkIdString(ChunkId in_id) {
    std::string text(4, '?');
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>((in_id >> (8 * i)) & 0xff);
        if (c >= 0x20 && c < 0x7f) text[i] = static_cast<char>(c);
    }
    return text;
}

// A null pointer or a zero count both leave the data empty; clearing the skipped flag lets the
// chunk be written again.
void Chunk::setData(const void* in_pBytes, std::size_t in_uiCount) {
    const std::uint8_t* p = static_cast<const std::uint8_t*>(in_pBytes);
    if (in_uiCount == 0 || p == nullptr) m_data.clear();
    else m_data.assign(p, p + in_uiCount);
    m_bDataSkipped = false;
}

void Chunk::setSkippedData(std::uint32_t in_uiSize) {
    // Swapping with an empty vector frees the buffer itself and not just its contents.
    std::vector<std::uint8_t>().swap(m_data);
    m_bDataSkipped = true;
    m_uiSkippedSize = in_uiSize;
}

// The size comes from the contents and is not stored. For example, a LIST holding one 3-byte chunk
// gives 4 + 8 + 3 + 1 = 16, pad byte included.
std::uint64_t Chunk::getDataSize() const {
    if (m_bDataSkipped) return m_uiSkippedSize;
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
    // clear and fail reset the same state, but only fail records an error and returns false, so
    // callers can write return fail(...).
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

bool IFFParser::readHeader(std::istream& in_stream, std::uint8_t (&out_header)[kRiffHeaderSize]) {
    in_stream.read(reinterpret_cast<char*>(out_header), sizeof out_header);
    const bool bRead = in_stream.gcount() == static_cast<std::streamsize>(sizeof out_header);
    // A short read fails here; otherwise checkHeader calls fail itself. Either way failbit is set
    // so that callers testing the stream see the failure.
    if (bRead ? checkHeader(out_header) : fail("file too short for a RIFF header")) return true;
    in_stream.setstate(std::ios::failbit);
    return false;
}

bool IFFParser::checkHeader(const std::uint8_t* in_pHeader) {
    if (readU32(in_pHeader) != ID_RIFF) return fail("no RIFF header (found " + describe(readU32(in_pHeader)) + ")");
    const std::uint32_t uiRiffSize = readU32(in_pHeader + 4);
    // The size must cover the four-byte form type; this also keeps uiRiffSize - 4 in read from
    // wrapping around.
    if (uiRiffSize < 4) {
        std::ostringstream text;
        text << "RIFF chunk size " << uiRiffSize << " too small for its form type";
        return fail(text.str());
    }
    return true;
}

// in_uiFileSize: the bytes from the start of the RIFF header that are there
// (or, when more, at least those the RIFF chunk claims).
bool IFFParser::checkRiffSize(std::uint32_t in_uiRiffSize, std::uint64_t in_uiFileSize) {
    // The caller always passes at least 12 bytes, so the subtraction cannot wrap. For example, a
    // claimed size of 100 in a 50-byte file fails because 100 > 42.
    if (in_uiRiffSize <= in_uiFileSize - kHeaderSize) return true;
    std::ostringstream text;
    text << "RIFF chunk size " << in_uiRiffSize << " past the end of the file (" << in_uiFileSize - kHeaderSize
         << " bytes after the header)";
    return fail(text.str());
}

std::istream& IFFParser::read(std::istream& in_stream) {
    clear();
    std::uint8_t header[kRiffHeaderSize];
    if (!readHeader(in_stream, header)) return in_stream;
    // The whole file in memory, read block by block so that the claimed
    // size is never allocated before the bytes are there: the buffer at
    // most doubles over what was read, and is never zero-filled first.
    const std::uint32_t uiRiffSize = readU32(header + 4);
    // The whole RIFF chunk, header included, is 8 + uiRiffSize bytes; a claimed size of 36 gives
    // 44.
    const std::size_t uiWanted = sizeof header + (uiRiffSize - 4);
    std::size_t uiCapacity = std::min(uiWanted, kReadBlock);
    // A stream that tells its length gets the bytes it holds in one buffer.
    std::uint64_t uiLeft = 0;
    if (bytesLeft(in_stream, uiLeft)) {
        // When the stream can tell its length, one allocation holds every byte that is there, but
        // never more than the chunk claims.
        uiCapacity = static_cast<std::size_t>(
            std::min<std::uint64_t>(uiWanted, std::max<std::uint64_t>(uiCapacity, sizeof header + uiLeft)));
    }
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[uiCapacity]);
    std::memcpy(bytes.get(), header, sizeof header);
    std::size_t uiSize = sizeof header;
    // The loop stops at the claimed size or at the first short read; parse then sees fewer bytes
    // than claimed, and checkRiffSize reports it.
    while (uiSize < uiWanted) {
        if (uiSize == uiCapacity) {
            // The buffer grows by doubling, by at least one block and never past uiWanted: 64 KiB
            // becomes 128 KiB, then 256 KiB.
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
    // parse checks the header again from memory and rebuilds the whole tree from the bytes that
    // were gathered.
    if (!parse(bytes.get(), uiSize)) in_stream.setstate(std::ios::failbit);
    return in_stream;
}

std::istream& IFFParser::readSkipping(std::istream& in_stream, ChunkId in_skipped) {
    std::uint64_t uiFileSize = 0;
    if (!bytesLeft(in_stream, uiFileSize)) {
        // Nothing to seek with: the bytes are read, then dropped.
        if (read(in_stream)) {
            for (Chunk& chunk : m_root.getSubChunks()) {
                if (chunk.getId() == in_skipped) chunk.setSkippedData(static_cast<std::uint32_t>(chunk.getData().size()));
            }
        }
        return in_stream;
    }
    clear();
    std::uint8_t header[kRiffHeaderSize];
    if (!readHeader(in_stream, header)) return in_stream;
    const std::uint32_t uiRiffSize = readU32(header + 4);
    // The length told is checked first, as read checks the bytes it got:
    // no chunk can then claim more than the file holds.
    if (!checkRiffSize(uiRiffSize, std::min<std::uint64_t>(uiFileSize, kHeaderSize + uiRiffSize))) {
        in_stream.setstate(std::ios::failbit);
        return in_stream;
    }
    // The chunks under the RIFF chunk one by one: their headers checked as
    // parse checks them, the skipped payloads seeked past, the others read
    // and parsed from memory.
    ChunkList subChunks;
    std::vector<std::uint8_t> bytes;
    // uiEnd is the offset just past the RIFF chunk, counted from its header; uiPos starts after
    // the 12-byte RIFF header.
    const std::uint64_t uiEnd = kHeaderSize + static_cast<std::uint64_t>(uiRiffSize);
    std::uint64_t uiPos = sizeof header;
    // On a short read this only sets m_strError; fail is called once after the loop, keeping that
    // message.
    const auto readFully = [&](void* out_p, std::size_t in_uiCount) {
        in_stream.read(static_cast<char*>(out_p), static_cast<std::streamsize>(in_uiCount));
        if (in_stream.gcount() == static_cast<std::streamsize>(in_uiCount)) return true;
        std::ostringstream text;
        text << "file ended at byte " << uiPos + static_cast<std::uint64_t>(in_stream.gcount())
             << ", before the length it told (" << uiFileSize << " bytes)";
        m_strError = text.str();
        return false;
    };
    bool bOk = true;
    while (bOk && uiPos < uiEnd) {
        const std::size_t uiLeftInRiff = static_cast<std::size_t>(uiEnd - uiPos);
        std::uint8_t chunkHeader[kHeaderSize] = {};
        std::size_t uiStep = 0;
        // With fewer than 8 bytes left nothing is read, and checkChunkHeader reports a truncated
        // header without looking at the zeroed buffer.
        bOk = (uiLeftInRiff < kHeaderSize || readFully(chunkHeader, kHeaderSize)) &&
              checkChunkHeader(chunkHeader, uiLeftInRiff, uiStep);
        if (!bOk) break;
        uiPos += kHeaderSize;
        const ChunkId id = readU32(chunkHeader);
        const std::uint32_t uiSize = readU32(chunkHeader + 4);
        subChunks.emplace_back(id);
        if (id == in_skipped) {
            subChunks.back().setSkippedData(uiSize);
            // The seek covers the data and the pad byte; the size has already been checked against
            // what is left of the RIFF chunk.
            in_stream.seekg(static_cast<std::streamoff>(uiStep - kHeaderSize), std::ios::cur);
            bOk = !in_stream.fail();
            if (!bOk) m_strError = "could not seek past chunk " + describe(id);
        } else {
            // One buffer is reused for every chunk; it takes in the pad byte to keep the stream
            // aligned, while parseChunk gets the size without it.
            bytes.resize(uiStep - kHeaderSize);
            bOk = readFully(bytes.data(), bytes.size()) && parseChunk(id, bytes.data(), uiSize, subChunks.back(), 1);
        }
        uiPos += uiStep - kHeaderSize;
    }
    // On failure, fail resets the root, so the chunks gathered so far are dropped and only the
    // message set during the loop is kept.
    if (!(bOk ? finish(readU32(header + 8), subChunks) : fail(m_strError))) in_stream.setstate(std::ios::failbit);
    return in_stream;
}

bool IFFParser::parse(const std::uint8_t* in_pBytes, std::size_t in_uiSize) {
    clear();
    // A null buffer and a buffer too short to hold the 12-byte RIFF header both fail here.
    if (in_pBytes == nullptr || in_uiSize < kRiffHeaderSize) return fail("file too short for a RIFF header");
    if (!checkHeader(in_pBytes)) return false;
    const std::uint32_t uiRiffSize = readU32(in_pBytes + 4);
    if (!checkRiffSize(uiRiffSize, in_uiSize)) return false;
    ChunkList subChunks;
    // The list runs from after the 12-byte header to the end of the RIFF chunk; any bytes past it
    // are ignored.
    if (!parseList(in_pBytes + kRiffHeaderSize, in_pBytes + kHeaderSize + uiRiffSize, subChunks, 1)) {
        return fail(m_strError);
    }
    return finish(readU32(in_pBytes + 8), subChunks);
}

bool IFFParser::finish(ChunkId in_formType, ChunkList& io_subChunks) {
    m_root.setListType(in_formType);
    // The swap moves the parsed list into the root without copying it; io_subChunks gets back the
    // old, empty list.
    m_root.getSubChunks().swap(io_subChunks);
    m_formType = in_formType;
    if (m_formType == 0) {
        // A form type of four zero bytes would read as "nothing read".
        return fail("RIFF form type is zero");
    }
    return true;
}

// The header of the next chunk, with in_uiLeft bytes left in its parent
// (in_pHeader is not looked at when they cannot hold a header): false and
// the error set when it does not fit; otherwise the bytes up to the next
// chunk, pad byte included.
bool IFFParser::checkChunkHeader(const std::uint8_t* in_pHeader, std::size_t in_uiLeft, std::size_t& out_uiStep) {
    if (in_uiLeft < kHeaderSize) {
        std::ostringstream text;
        text << "truncated chunk header (" << in_uiLeft << " bytes left in the parent chunk)";
        m_strError = text.str();
        return false;
    }
    const ChunkId id = readU32(in_pHeader);
    const std::uint32_t uiSize = readU32(in_pHeader + 4);
    // Comparing against in_uiLeft - 8 instead of adding 8 to uiSize keeps a size close to 4 GiB
    // from overflowing.
    if (uiSize > in_uiLeft - kHeaderSize) {
        std::ostringstream text;
        text << "chunk " << describe(id) << " size " << uiSize << " past the end of its parent ("
             << in_uiLeft - kHeaderSize << " bytes left)";
        m_strError = text.str();
        return false;
    }
    out_uiStep = kHeaderSize + uiSize;
    // The pad byte must lie inside the parent. For example, size 5 gives a step of 13: with 13
    // bytes left it fails, and with 14 the step becomes 14.
    if (uiSize & 1) {
        if (out_uiStep == in_uiLeft) {
            std::ostringstream text;
            text << "chunk " << describe(id) << " of odd size " << uiSize << " without its pad byte";
            m_strError = text.str();
            return false;
        }
        ++out_uiStep;
    }
    return true;
}

// The contents of a chunk whose header was checked: cue points, sub-chunks
// or data bytes.
bool IFFParser::parseChunk(ChunkId in_id, const std::uint8_t* in_pData, std::uint32_t in_uiSize, Chunk& io_chunk,
                           unsigned in_uiDepth) {
    // Cue chunks are tested before containers, so their records become fixed-size sub-chunks
    // instead of nested chunks.
    if (in_id == ID_CUE) return parseCue(in_pData, in_uiSize, io_chunk);
    // A nested RIFF is parsed like a LIST: a four-byte list type followed by sub-chunks.
    if (in_id == ID_LIST || in_id == ID_RIFF) {
        if (in_uiSize < 4) {
            std::ostringstream text;
            text << "chunk " << describe(in_id) << " size " << in_uiSize << " too small for its list type";
            m_strError = text.str();
            return false;
        }
        // The depth limit bounds the recursion that deeply nested LIST chunks in the input would
        // otherwise cause.
        if (in_uiDepth >= kMaxDepth) {
            m_strError = "LIST chunks nested too deeply";
            return false;
        }
        io_chunk.setListType(readU32(in_pData));
        return parseList(in_pData + 4, in_pData + in_uiSize, io_chunk.getSubChunks(), in_uiDepth + 1);
    }
    // Every other identifier is a leaf that keeps its data without the pad byte.
    io_chunk.setData(in_pData, in_uiSize);
    return true;
}

bool IFFParser::parseList(const std::uint8_t* in_pBegin, const std::uint8_t* in_pEnd, ChunkList& out_list,
                          unsigned in_uiDepth) {
    const std::uint8_t* p = in_pBegin;
    // Each step was checked to fit in what is left, so p lands exactly on in_pEnd and never past
    // it.
    while (p < in_pEnd) {
        std::size_t uiStep = 0;
        if (!checkChunkHeader(p, static_cast<std::size_t>(in_pEnd - p), uiStep)) return false;
        out_list.emplace_back(readU32(p));
        if (!parseChunk(readU32(p), p + kHeaderSize, readU32(p + 4), out_list.back(), in_uiDepth)) return false;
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
    // Dividing instead of multiplying uiCount by 24 avoids overflow. For example, size 52 leaves
    // room for 2 points, so a count of 3 fails; bytes after the counted records are ignored.
    if (uiCount > (in_uiSize - 4) / kCuePointSize) {
        std::ostringstream text;
        text << "cue chunk announces " << uiCount << " cue points but holds room for "
             << (in_uiSize - 4) / kCuePointSize;
        m_strError = text.str();
        return false;
    }
    const std::uint8_t* p = in_pBegin + 4;
    for (std::uint32_t i = 0; i < uiCount; ++i, p += kCuePointSize) {
        // Each record becomes an ID_CUEP sub-chunk holding its 24 raw bytes.
        io_chunk.getSubChunks().emplace_back(ID_CUEP);
        io_chunk.getSubChunks().back().setData(p, kCuePointSize);
    }
    return true;
}

std::ostream& IFFParser::write(std::ostream& out_stream) const {
    std::string strError;
    // The whole tree is checked before anything is written, so a failure leaves the stream
    // untouched and not half-written.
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
    // The root itself is never matched; the first top-level chunk is tested here because
    // searchFrom skips its starting chunk.
    if (io_pos.m_it->getId() == in_id) return true;
    return searchFrom(io_pos, true);
}

bool IFFParser::findNext(ChunkPos& io_pos) {
    // After a search that found nothing the position is reset, so this returns false without
    // moving.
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
            // The path keeps the parent's list and iterator, so the climb back up resumes just
            // after the parent.
            io_pos.m_path.emplace_back(io_pos.m_pList, io_pos.m_it);
            io_pos.m_pList = &current.getSubChunks();
            io_pos.m_it = io_pos.m_pList->begin();
        } else {
            ++io_pos.m_it;
            while (io_pos.m_it == io_pos.m_pList->end()) {
                // Once the whole tree is exhausted the position is reset, but it keeps the
                // searched identifier.
                if (io_pos.m_path.empty()) {
                    const ChunkId id = io_pos.m_searchedId;
                    io_pos = ChunkPos();
                    io_pos.m_searchedId = id;
                    return false;
                }
                io_pos.m_pList = io_pos.m_path.back().first;
                io_pos.m_it = io_pos.m_path.back().second;
                io_pos.m_path.pop_back();
                // The parent's children are done, so the search moves on to the parent's next
                // sibling.
                ++io_pos.m_it;
            }
        }
        // After the first step every chunk's children are visited before its siblings, which gives
        // depth-first pre-order.
        bDescend = true;
        if (io_pos.m_it->getId() == io_pos.m_searchedId) return true;
    }
}

} // namespace IFF
} // namespace Telvaro
