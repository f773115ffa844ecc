// RIFF chunk trees: parsing into chunks and cue points, searching, writing
// back byte for byte, and the refusal of malformed files.
#include <iff/IFFParser.h>
#include <iff/WavChunks.h>

#include "RiffBuilder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace Telvaro {
namespace IFF {
namespace {

using namespace RiffTest;

std::vector<std::string> idsOf(const ChunkList& in_list) {
    std::vector<std::string> ids;
    for (const Chunk& c : in_list) ids.push_back(chunkIdString(c.getId()));
    return ids;
}

// A WAV file with every kind of chunk the annotated files use, a foreign
// chunk and an odd-sized one (with its pad byte).
Bytes sampleWav() {
    return riff(concat({fmt(), data(16), chunk("odd ", Bytes{1, 2, 3}), cue({{1, 2}, {2, 5}}),
                        list("adtl", concat({labl(1, "FEMALE"), ltxt(1, 3), labl(2, "MALE"), ltxt(2, 1),
                                             labl(2, "a note", "note")})),
                        list("INFO", chunk("ISFT", toBytes("tool")))}));
}

bool parseBytes(IFFParser& io_parser, const Bytes& in_b) {
    std::istringstream in(toString(in_b));
    io_parser.read(in);
    return !in.fail();
}

// A stream of a file's bytes.  With bTellsLength it seeks and tells a
// length of in_uiTold bytes, however many it holds (a file cut while it is
// read); otherwise it cannot seek at all (a pipe).
class FileBuf : public std::streambuf {
public:
    FileBuf(const Bytes& in_b, bool in_bTellsLength, std::size_t in_uiTold = 0)
        : m_bytes(toString(in_b)), m_bTellsLength(in_bTellsLength), m_uiTold(in_bTellsLength ? in_uiTold : 0) {
        setg(&m_bytes[0], &m_bytes[0], &m_bytes[0] + m_bytes.size());
    }

protected:
    pos_type seekoff(off_type in_off, std::ios_base::seekdir in_dir, std::ios_base::openmode in_mode) override {
        if (!m_bTellsLength) return pos_type(off_type(-1));
        if (in_dir == std::ios_base::end) return pos_type(static_cast<off_type>(m_uiTold) + in_off);
        return seekpos(pos_type((in_dir == std::ios_base::cur ? gptr() - eback() : 0) + in_off), in_mode);
    }
    pos_type seekpos(pos_type in_pos, std::ios_base::openmode) override {
        const off_type off = in_pos;
        if (!m_bTellsLength || off < 0 || off > static_cast<off_type>(m_bytes.size())) return pos_type(off_type(-1));
        setg(eback(), eback() + off, egptr());
        return in_pos;
    }

private:
    std::string m_bytes;
    bool m_bTellsLength;
    std::size_t m_uiTold;
};

// readSkipping on a file (seeking past the skipped bytes) or on a pipe.
bool readSkippingData(IFFParser& io_parser, const Bytes& in_b, bool in_bFile) {
    FileBuf buffer(in_b, in_bFile, in_b.size());
    std::istream in(&buffer);
    io_parser.readSkipping(in, ID_DATA);
    return !in.fail();
}

TEST(IFFParser, ReadsTheTreeWithCuePointsAsSubChunks) {
    IFFParser parser;
    ASSERT_TRUE(parseBytes(parser, sampleWav())) << parser.getError();
    EXPECT_EQ(ID_WAVE, parser.getFormType());
    const ChunkList& top = parser.getRoot().getSubChunks();
    EXPECT_EQ((std::vector<std::string>{"fmt ", "data", "odd ", "cue ", "LIST", "LIST"}), idsOf(top));
    auto it = top.begin();
    EXPECT_EQ(16u, it->getData().size());
    ++it;
    EXPECT_EQ(16u, (it++)->getDataSize());
    EXPECT_EQ((Bytes{1, 2, 3}), (it++)->getData());
    const Chunk& cueChunk = *it++;
    ASSERT_EQ(2u, cueChunk.getSubChunks().size());
    WavCuePointChunk point;
    ASSERT_TRUE(point.decode(cueChunk.getSubChunks().back()));
    EXPECT_EQ(2u, point.m_uiId);
    EXPECT_EQ(5u, point.m_uiSampleOffset);
    EXPECT_EQ(ID_DATA, point.m_uiChunkId);
    EXPECT_EQ(ID_ADTL, it->getListType());
    EXPECT_EQ((std::vector<std::string>{"labl", "ltxt", "labl", "ltxt", "note"}), idsOf(it->getSubChunks()));
}

TEST(IFFParser, WritesBackWhatItReadByteForByte) {
    IFFParser parser;
    const Bytes original = sampleWav();
    ASSERT_TRUE(parseBytes(parser, original));
    std::ostringstream out;
    parser.write(out);
    ASSERT_FALSE(out.fail());
    EXPECT_EQ(toString(original), out.str());
}

TEST(IFFParser, WritesEditedTreesWithSizesAndPadBytes) {
    IFFParser parser;
    ASSERT_TRUE(parseBytes(parser, riff(concat({fmt(), data(4)}))));
    Chunk text(makeChunkId("txt "));
    text.setData("abc", 3);
    Chunk cueChunk(ID_CUE);
    WavCuePointChunk point;
    point.m_uiId = 7;
    point.m_uiSampleOffset = 1;
    point.m_uiPosition = 1;
    Bytes record;
    point.encode(record);
    Chunk cuePoint(ID_CUEP);
    cuePoint.setData(record);
    cueChunk.getSubChunks().push_back(cuePoint);
    parser.getRoot().getSubChunks().push_back(text);
    parser.getRoot().getSubChunks().push_back(cueChunk);
    std::ostringstream out;
    parser.write(out);
    ASSERT_FALSE(out.fail());
    EXPECT_EQ(toString(riff(concat({fmt(), data(4), chunk("txt ", toBytes("abc")), cue({{7, 1}})}))), out.str());
}

TEST(IFFParser, RefusesToWriteACuePointRecordOfTheWrongSize) {
    IFFParser parser;
    ASSERT_TRUE(parseBytes(parser, riff(concat({fmt(), data(4)}))));
    Chunk cueChunk(ID_CUE);
    Chunk cuePoint(ID_CUEP);
    cuePoint.setData("short", 5);
    cueChunk.getSubChunks().push_back(cuePoint);
    parser.getRoot().getSubChunks().push_back(cueChunk);
    std::ostringstream out;
    parser.write(out);
    EXPECT_TRUE(out.fail());
    EXPECT_TRUE(out.str().empty());
}

TEST(IFFParser, FindSearchesDepthFirstFromTheRootAndFindNextGoesOn) {
    IFFParser parser;
    ASSERT_TRUE(parseBytes(parser, riff(concat({labl(1, "top"), list("adtl", concat({labl(2, "in"), ltxt(2, 1)})),
                                                list("adtl", list("deep", labl(3, "deeper"))), labl(4, "last")}))));
    std::vector<std::uint32_t> ids;
    ChunkPos pos;
    for (bool b = parser.find(ID_LABL, pos); b; b = parser.findNext(pos)) {
        ASSERT_TRUE(pos.isPresent());
        WavLabelChunk label;
        ASSERT_TRUE(label.decode(pos.chunk()));
        ids.push_back(label.m_uiCuePointId);
    }
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3, 4}), ids);
    EXPECT_FALSE(pos.isPresent());
    EXPECT_FALSE(parser.findNext(pos));

    // find starts from the root whatever the position held; a found chunk
    // can be removed through its position.
    ASSERT_TRUE(parser.find(ID_LTXT, pos));
    ASSERT_TRUE(parser.find(ID_LABL, pos));
    pos.m_pList->erase(pos.m_it);
    ASSERT_TRUE(parser.find(ID_LABL, pos));
    WavLabelChunk label;
    ASSERT_TRUE(label.decode(pos.chunk()));
    EXPECT_EQ(2u, label.m_uiCuePointId);
    EXPECT_FALSE(parser.find(makeChunkId("none"), pos));
    EXPECT_FALSE(pos.isPresent());
}

// Every malformed file is refused with a reason; the tree stays empty.
TEST(IFFParser, RefusesMalformedFiles) {
    Bytes hugeCue;
    addU32(hugeCue, 0x10000000u);  // 256 M cue points announced in 28 bytes
    hugeCue.resize(28, 0);
    Bytes riffTooShort = riff(fmt());
    riffTooShort[4] = 3;
    riffTooShort[5] = riffTooShort[6] = riffTooShort[7] = 0;
    Bytes riffPastEnd = riff(concat({fmt(), data(8)}));
    riffPastEnd[4] = static_cast<std::uint8_t>(riffPastEnd[4] + 10);
    Bytes chunkPastEnd = riff(concat({fmt(), data(8)}));
    chunkPastEnd[chunkPastEnd.size() - 12] = 200;  // the data chunk's size
    Bytes deep = labl(1, "x");
    for (unsigned i = 0; i < IFFParser::kMaxDepth; ++i) deep = list("deep", deep);
    Bytes zeroForm = riff(fmt());
    zeroForm[8] = zeroForm[9] = zeroForm[10] = zeroForm[11] = 0;

    struct Case {
        const char* szName;
        Bytes file;
        const char* szError;
    };
    const std::vector<Case> cases = {
        {"empty", Bytes(), "too short"},
        {"header cut", Bytes{'R', 'I', 'F', 'F', 4, 0}, "too short"},
        {"not RIFF", concat({chunk("RIFX", toBytes("WAVE"))}), "no RIFF header"},
        {"RIFF size below form type", riffTooShort, "too small"},
        {"RIFF size past the end", riffPastEnd, "past the end of the file"},
        {"chunk size past the end", chunkPastEnd, "'data' size 200 past the end"},
        {"truncated chunk header", riff(concat({fmt(), Bytes{'d', 'a', 't'}})), "truncated chunk header"},
        {"odd size without pad byte", riff(concat({fmt(), chunk("odd ", Bytes{1, 2, 3}, false)})), "without its pad"},
        {"cue count huge", riff(chunk("cue ", hugeCue)), "announces 268435456 cue points"},
        {"cue without count", riff(chunk("cue ", Bytes{1, 0})), "too small for its count"},
        {"LIST without type", riff(chunk("LIST", Bytes{'a', 'd'})), "too small for its list type"},
        {"LIST nested too deeply", riff(deep), "nested too deeply"},
        {"zero form type", zeroForm, "form type is zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        IFFParser parser;
        ASSERT_TRUE(parseBytes(parser, sampleWav()));
        EXPECT_FALSE(parseBytes(parser, c.file));
        EXPECT_NE(std::string::npos, parser.getError().find(c.szError)) << parser.getError();
        EXPECT_EQ(0u, parser.getFormType());
        EXPECT_TRUE(parser.getRoot().getSubChunks().empty());
        // The same bytes from memory.
        EXPECT_FALSE(parser.parse(c.file.data(), c.file.size()));
        // Without the data chunk's bytes, from a file and from a pipe: the
        // same refusal.
        for (const bool bFile : {true, false}) {
            IFFParser skipping;
            EXPECT_FALSE(readSkippingData(skipping, c.file, bFile)) << bFile;
            EXPECT_EQ(parser.getError(), skipping.getError()) << bFile;
            EXPECT_EQ(0u, skipping.getFormType());
            EXPECT_TRUE(skipping.getRoot().getSubChunks().empty());
        }
    }
}

// The tree read without the data chunk's bytes is the tree read whole, but
// for those bytes: given back, it writes the original file again.  Until
// then the chunk keeps its size and the tree refuses to be written.
TEST(IFFParser, ReadSkippingKeepsEverythingButTheSkippedBytes) {
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"every kind of chunk", sampleWav()},
        {"odd data size, chunks after it", riff(concat({fmt(), chunk("data", Bytes{1, 2, 3}), cue({{1, 1}}),
                                                        chunk("odd ", Bytes{4, 5, 6})}))},
        {"data last, bytes after the RIFF chunk", concat({riff(concat({fmt(), data(6)})), Bytes{9, 9}})},
        {"two data chunks, one in a LIST", riff(concat({data(4), list("wavl", data(2)), data(8)}))},
        {"empty data", riff(concat({fmt(), chunk("data", Bytes())}))},
    };
    for (const auto& f : files) {
        for (const bool bFile : {true, false}) {
            SCOPED_TRACE(std::string(f.first) + (bFile ? ", file" : ", pipe"));
            IFFParser whole, skipping;
            ASSERT_TRUE(parseBytes(whole, f.second));
            ASSERT_TRUE(readSkippingData(skipping, f.second, bFile)) << skipping.getError();
            EXPECT_EQ(ID_WAVE, skipping.getFormType());
            ChunkList& top = skipping.getRoot().getSubChunks();
            ASSERT_EQ(idsOf(whole.getRoot().getSubChunks()), idsOf(top));
            std::ostringstream refused;
            skipping.write(refused);
            EXPECT_TRUE(refused.fail());
            EXPECT_TRUE(refused.str().empty());
            auto itWhole = whole.getRoot().getSubChunks().begin();
            for (Chunk& chunk : top) {
                EXPECT_EQ(chunk.getId() == ID_DATA, chunk.isDataSkipped());
                EXPECT_EQ(itWhole->getDataSize(), chunk.getDataSize());
                if (chunk.isDataSkipped()) {
                    EXPECT_TRUE(chunk.getData().empty());
                    chunk.setData(itWhole->getData());
                }
                ++itWhole;
            }
            std::ostringstream out;
            skipping.write(out);
            Bytes expected = f.second;
            expected.resize(whole.getRoot().getDataSize() + 8);
            EXPECT_EQ(toString(expected), out.str());
        }
    }
}

// A file that ends before the length it told while it is read (cut by
// another process): refused, with where it ended.
TEST(IFFParser, ReadSkippingRefusesAFileEndingBeforeItsLength) {
    const Bytes file = riff(concat({fmt(), data(100), cue({{1, 1}})}));
    const struct {
        const char* szName;
        std::size_t uiHeld;
        const char* szError;
    } cases[] = {
        {"in the fmt chunk", 30, "file ended at byte 30, before the length it told (180 bytes)"},
        {"in a chunk header", 39, "file ended at byte 39, before the length it told (180 bytes)"},
        {"in the skipped data", 100, "could not seek past chunk 'data'"},
        {"in the chunk after the data", 160, "file ended at byte 160, before the length it told (180 bytes)"},
    };
    ASSERT_EQ(180u, file.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        FileBuf buffer(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.uiHeld)), true, file.size());
        std::istream in(&buffer);
        IFFParser parser;
        parser.readSkipping(in, ID_DATA);
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(c.szError, parser.getError());
        EXPECT_EQ(0u, parser.getFormType());
        EXPECT_TRUE(parser.getRoot().getSubChunks().empty());
    }
}

TEST(IFFParser, AcceptsBoundaryShapes) {
    Bytes cueWithSlack;
    addU32(cueWithSlack, 1);
    cueWithSlack.resize(4 + 24 + 5, 0);
    const std::vector<Bytes> files = {
        riff(Bytes()),                                       // no chunk at all
        riff(concat({fmt(), chunk("data", Bytes())})),        // empty data
        riff(chunk("cue ", cueWithSlack)),                    // bytes after the last record
        riff(list("adtl", Bytes())),                          // empty list
        concat({riff(concat({fmt(), data(2)})), Bytes{9, 9, 9}}),  // bytes after the RIFF chunk
    };
    for (const Bytes& file : files) {
        IFFParser parser;
        EXPECT_TRUE(parseBytes(parser, file)) << parser.getError();
    }
}

// A header claiming nearly 4 GiB on a short stream costs no more than the
// stream holds (under AddressSanitizer a 4 GiB allocation would fail).
TEST(IFFParser, AHugeClaimedSizeIsNotAllocatedBeforeTheBytesArrive) {
    Bytes file = riff(concat({fmt(), data(8)}));
    file[4] = file[5] = file[6] = 0xff;
    file[7] = 0xff;
    IFFParser parser;
    EXPECT_FALSE(parseBytes(parser, file));
    EXPECT_NE(std::string::npos, parser.getError().find("past the end of the file")) << parser.getError();
}

TEST(WavChunks, DecodeRefusesShortDataAndEncodeRoundTrips) {
    const std::uint8_t bytes[32] = {};
    WavFmtChunk format;
    EXPECT_FALSE(format.decode(bytes, 15));
    EXPECT_FALSE(WavCuePointChunk().decode(bytes, 23));
    EXPECT_FALSE(WavLabelChunk().decode(bytes, 3));
    EXPECT_FALSE(WavLabeledTextChunk().decode(bytes, 19));
    EXPECT_FALSE(format.decode(nullptr, 16));

    WavLabeledTextChunk region;
    region.m_uiCuePointId = 3;
    region.m_uiSampleLength = 2000;
    region.m_strText = "x";
    Bytes encoded;
    region.encode(encoded);
    EXPECT_EQ(22u, encoded.size());
    WavLabeledTextChunk decoded;
    ASSERT_TRUE(decoded.decode(encoded.data(), encoded.size()));
    EXPECT_EQ(3u, decoded.m_uiCuePointId);
    EXPECT_EQ(2000u, decoded.m_uiSampleLength);
    EXPECT_EQ(ID_RGN, decoded.m_uiPurpose);
    EXPECT_EQ("x", decoded.m_strText);

    // A label text without its terminating zero ends with the data.
    const std::uint8_t label[] = {5, 0, 0, 0, 'M', 'A', 'L', 'E'};
    WavLabelChunk l;
    ASSERT_TRUE(l.decode(label, sizeof label));
    EXPECT_EQ(5u, l.m_uiCuePointId);
    EXPECT_EQ("MALE", l.m_strText);
    EXPECT_EQ("?a??", chunkIdString(makeChunkId('\x01', 'a', '\x7f', '\xff')));
}

TEST(WavChunks, FixedRecordsHaveTheFileLayout) {
    // The fmt record of 8 kHz mono 16-bit PCM as WAV files hold it.
    const Bytes pcm = {1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 2, 0, 16, 0};
    WavFmtChunk format;
    Bytes encoded;
    format.encode(encoded);
    EXPECT_EQ(pcm, encoded);
    format.m_uiSampleRate = 0;
    ASSERT_TRUE(format.decode(pcm.data(), pcm.size()));
    EXPECT_EQ(8000u, format.m_uiSampleRate);
    EXPECT_EQ(16000u, format.m_uiAvgBytesPerSec);
    EXPECT_EQ(16u, format.m_usBitsPerSample);

    // Every field of a cue point in its place: id, position, chunk id,
    // chunk start, block start, sample offset.
    WavCuePointChunk point;
    point.m_uiId = 0x04030201;
    point.m_uiPosition = 0x08070605;
    point.m_uiChunkStart = 0x0c0b0a09;
    point.m_uiBlockStart = 0x100f0e0d;
    point.m_uiSampleOffset = 0x14131211;
    point.encode(encoded);
    const Bytes cue = {1, 2, 3, 4, 5, 6, 7, 8, 'd', 'a', 't', 'a', 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    EXPECT_EQ(cue, encoded);
    WavCuePointChunk read;
    ASSERT_TRUE(read.decode(cue.data(), cue.size()));
    EXPECT_EQ(0x04030201u, read.m_uiId);
    EXPECT_EQ(ID_DATA, read.m_uiChunkId);
    EXPECT_EQ(0x14131211u, read.m_uiSampleOffset);

    // ltxt: the 20 fixed bytes, no text when there is none.
    WavLabeledTextChunk region;
    region.m_uiCuePointId = 1;
    region.m_usCountry = 0x0201;
    region.m_usCodePage = 0x0403;
    region.encode(encoded);
    const Bytes ltxt = {1, 0, 0, 0, 0, 0, 0, 0, 'r', 'g', 'n', ' ', 1, 2, 0, 0, 0, 0, 3, 4};
    EXPECT_EQ(ltxt, encoded);
    WavLabeledTextChunk decoded;
    ASSERT_TRUE(decoded.decode(ltxt.data(), ltxt.size()));
    EXPECT_EQ(0x0201u, decoded.m_usCountry);
    EXPECT_EQ(0x0403u, decoded.m_usCodePage);
    EXPECT_EQ("", decoded.m_strText);
}

} // namespace
} // namespace IFF
} // namespace Telvaro
