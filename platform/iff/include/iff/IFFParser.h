// RIFF chunk trees: a RIFF file read into memory as a tree of chunks, found
// by identifier, edited and written back.  RIFF and LIST chunks hold
// sub-chunks; a "cue " chunk presents each of its cue points as a sub-chunk
// "cuep" whose data is the point's 24-byte record, and is written back as
// the standard cue chunk (count, then the records).  Every other chunk keeps
// its data bytes as they were.
//
// Reading checks every size and count against the bytes actually there
// before anything is allocated; a malformed file sets the stream's failbit,
// leaves the parser empty and keeps a text saying what was wrong.  A reader
// that needs only the small chunks (the annotations of a WAV file, its
// format and sample count) reads without the payload of the large one:
// that chunk keeps its size but holds no bytes, and a tree holding such a
// chunk cannot be written.
#ifndef TELVARO_IFF_IFFPARSER_H
#define TELVARO_IFF_IFFPARSER_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Telvaro {
namespace IFF {

// Four characters read as a little-endian 32-bit number, first character in
// the low byte.
typedef std::uint32_t ChunkId;

constexpr ChunkId makeChunkId(char in_c0, char in_c1, char in_c2, char in_c3) {
    return static_cast<ChunkId>(static_cast<unsigned char>(in_c0)) |
           static_cast<ChunkId>(static_cast<unsigned char>(in_c1)) << 8 |
           static_cast<ChunkId>(static_cast<unsigned char>(in_c2)) << 16 |
           static_cast<ChunkId>(static_cast<unsigned char>(in_c3)) << 24;
}
// The first four characters of in_sz (which must have at least four).
constexpr ChunkId makeChunkId(const char* in_sz) { return makeChunkId(in_sz[0], in_sz[1], in_sz[2], in_sz[3]); }
// The four characters; those that are not printable ASCII become '?'.
std::string chunkIdString(ChunkId in_id);

constexpr ChunkId ID_RIFF = makeChunkId("RIFF");
constexpr ChunkId ID_LIST = makeChunkId("LIST");
constexpr ChunkId ID_WAVE = makeChunkId("WAVE");
constexpr ChunkId ID_FMT = makeChunkId("fmt ");
constexpr ChunkId ID_DATA = makeChunkId("data");
constexpr ChunkId ID_CUE = makeChunkId("cue ");
constexpr ChunkId ID_CUEP = makeChunkId("cuep");
constexpr ChunkId ID_ADTL = makeChunkId("adtl");
constexpr ChunkId ID_LABL = makeChunkId("labl");
constexpr ChunkId ID_LTXT = makeChunkId("ltxt");
constexpr ChunkId ID_NOTE = makeChunkId("note");
constexpr ChunkId ID_RGN = makeChunkId("rgn ");

class Chunk;
typedef std::list<Chunk> ChunkList;

class Chunk {
public:
    explicit Chunk(ChunkId in_id = 0) : m_id(in_id), m_listType(0), m_bDataSkipped(false), m_uiSkippedSize(0) {}

    ChunkId getId() const { return m_id; }
    // RIFF and LIST chunks, and "cue " chunks, hold sub-chunks.
    bool isContainer() const { return isContainerId(m_id); }
    static bool isContainerId(ChunkId in_id) { return in_id == ID_RIFF || in_id == ID_LIST || in_id == ID_CUE; }

    // The four characters after the size of a RIFF or LIST chunk.
    ChunkId getListType() const { return m_listType; }
    void setListType(ChunkId in_type) { m_listType = in_type; }

    // The data bytes of a chunk that holds no sub-chunks.
    const std::vector<std::uint8_t>& getData() const { return m_data; }
    const std::uint8_t* getDataPtr() const { return m_data.data(); }
    void setData(const void* in_pBytes, std::size_t in_uiCount);
    void setData(const std::vector<std::uint8_t>& in_bytes) {
        m_data = in_bytes;
        m_bDataSkipped = false;
    }

    // The chunk stands for in_uiSize data bytes of a file that were not
    // read: getDataSize gives in_uiSize, getData nothing.  setData ends it.
    void setSkippedData(std::uint32_t in_uiSize);
    bool isDataSkipped() const { return m_bDataSkipped; }

    // The size that the chunk's header carries when written: the data size
    // of a plain chunk, or what the sub-chunks add up to (list type, cue
    // count, headers and pad bytes included).  Sizes beyond 32 bits are
    // reported as they are; writing refuses them.
    std::uint64_t getDataSize() const;

    ChunkList& getSubChunks() { return m_subChunks; }
    const ChunkList& getSubChunks() const { return m_subChunks; }

private:
    ChunkId m_id;
    ChunkId m_listType;
    std::vector<std::uint8_t> m_data;
    bool m_bDataSkipped;
    std::uint32_t m_uiSkippedSize;
    ChunkList m_subChunks;
};

// Where a chunk was found: the sub-chunk list of its parent and the chunk
// in it.  Removing the chunk from m_pList (m_pList->erase(m_it)) is how
// callers unlink it; findNext must not be called on a position whose chunk
// was removed.
class ChunkPos {
public:
    ChunkPos() : m_pList(nullptr), m_it(), m_searchedId(0) {}

    bool isPresent() const { return m_pList != nullptr; }
    Chunk& chunk() const { return *m_it; }

    ChunkList* m_pList;
    ChunkList::iterator m_it;

private:
    friend class IFFParser;
    // The lists and places of the chunk's ancestors below the root, so that
    // findNext goes on from here without walking the tree from its root.
    std::vector<std::pair<ChunkList*, ChunkList::iterator>> m_path;
    ChunkId m_searchedId;
};

class IFFParser {
public:
    // Deepest LIST nesting that reading accepts.
    static const unsigned kMaxDepth = 16;

    IFFParser() : m_root(ID_RIFF), m_formType(0) {}

    // Replaces the tree by the RIFF file in in_stream.  On success the form
    // type ("WAVE" for a WAV file) is non-zero.  When the stream holds no
    // well-formed RIFF file the tree is left empty, the form type is 0, the
    // failbit is set and getError() says why.  Bytes after the RIFF chunk
    // are not read.
    std::istream& read(std::istream& in_stream);
    // The same, except that the chunks with identifier in_skipped right under
    // the RIFF chunk are not read: each keeps its size and holds no bytes
    // (Chunk::isDataSkipped).  On a stream that tells its length (a file)
    // their bytes are seeked past; any other stream is read whole and the
    // bytes dropped.  Sizes are checked against the stream's length as read
    // checks them against the bytes, with the same errors; a stream that
    // then ends before the length it told fails with its own error.
    std::istream& readSkipping(std::istream& in_stream, ChunkId in_skipped);
    // The same from bytes in memory; false on a malformed file.
    bool parse(const std::uint8_t* in_pBytes, std::size_t in_uiSize);

    // Writes the tree as a RIFF file, sizes and pad bytes included.  Sets
    // the failbit, writing nothing, when a size does not fit in 32 bits, a
    // cue point's record is not 24 bytes or a chunk's data was skipped.
    std::ostream& write(std::ostream& out_stream) const;

    // The form type read: zero when nothing was read.
    ChunkId getFormType() const { return m_formType; }
    const std::string& getError() const { return m_strError; }

    // The RIFF chunk; its list type is the form type.
    Chunk& getRoot() { return m_root; }
    const Chunk& getRoot() const { return m_root; }

    // Empties the tree (form type 0).
    void clear();

    // The first chunk with that identifier anywhere below the root, depth
    // first, parents before their sub-chunks; the search always starts at
    // the root.  True and io_pos filled when found; false and io_pos empty
    // otherwise.
    bool find(ChunkId in_id, ChunkPos& io_pos);
    // The next chunk with the identifier of the find that filled io_pos, in
    // the same order.  False and io_pos empty when there is none.
    bool findNext(ChunkPos& io_pos);

private:
    bool fail(const std::string& in_strError);
    static constexpr std::size_t kRiffHeaderSize = 12;
    bool readHeader(std::istream& in_stream, std::uint8_t (&out_header)[kRiffHeaderSize]);
    bool checkHeader(const std::uint8_t* in_pHeader);
    bool checkRiffSize(std::uint32_t in_uiRiffSize, std::uint64_t in_uiFileSize);
    bool checkChunkHeader(const std::uint8_t* in_pHeader, std::size_t in_uiLeft, std::size_t& out_uiStep);
    bool parseChunk(ChunkId in_id, const std::uint8_t* in_pData, std::uint32_t in_uiSize, Chunk& io_chunk,
                    unsigned in_uiDepth);
    bool finish(ChunkId in_formType, ChunkList& io_subChunks);
    bool parseList(const std::uint8_t* in_pBegin, const std::uint8_t* in_pEnd, ChunkList& out_list,
                   unsigned in_uiDepth);
    bool parseCue(const std::uint8_t* in_pBegin, std::uint32_t in_uiSize, Chunk& io_chunk);
    bool searchFrom(ChunkPos& io_pos, bool in_bDescendFirst);

    Chunk m_root;
    ChunkId m_formType;
    std::string m_strError;
};

} // namespace IFF
} // namespace Telvaro

#endif
