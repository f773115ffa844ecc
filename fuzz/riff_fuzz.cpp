// RIFF chunk trees from outside: any bytes are parsed; a tree that parses
// is searched for every identifier it holds and written back, and what it
// writes must parse again and write the same bytes.  Reading without the
// data chunks' bytes must agree with reading everything.
#include "FuzzSupport.h"

#include <iff/IFFParser.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using namespace Telvaro::IFF;

namespace {

void visitAll(IFFParser& io_parser, const ChunkList& in_list) {
    for (const Chunk& c : in_list) {
        ChunkPos pos;
        bool bFound = io_parser.find(c.getId(), pos);
        if (!bFound || !pos.isPresent() || pos.chunk().getId() != c.getId()) FuzzSupport::invariantBroken();
        for (unsigned i = 0; i < 64 && bFound; ++i) {
            if (pos.chunk().getId() != c.getId()) FuzzSupport::invariantBroken();
            bFound = io_parser.findNext(pos);
        }
        visitAll(io_parser, c.getSubChunks());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::quietAndStrict();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IFFParser parser;
    const std::string strInput(reinterpret_cast<const char*>(data), size);
    std::istringstream in(strInput);
    parser.read(in);
    const bool bStream = !in.fail();
    // Read without the data chunks' bytes (seeking past them): the same
    // verdict and error, the same chunks, and the sizes of the skipped ones.
    IFFParser skipping;
    std::istringstream inSkipping(strInput);
    skipping.readSkipping(inSkipping, ID_DATA);
    if (inSkipping.fail() == bStream || skipping.getError() != parser.getError()) FuzzSupport::invariantBroken();
    if (bStream != parser.parse(data, size)) FuzzSupport::invariantBroken();
    if (!bStream) {
        if (parser.getFormType() != 0 || !parser.getRoot().getSubChunks().empty()) FuzzSupport::invariantBroken();
        if (skipping.getFormType() != 0 || !skipping.getRoot().getSubChunks().empty()) FuzzSupport::invariantBroken();
        return 0;
    }
    ChunkList& skipped = skipping.getRoot().getSubChunks();
    if (skipped.size() != parser.getRoot().getSubChunks().size()) FuzzSupport::invariantBroken();
    auto itWhole = parser.getRoot().getSubChunks().begin();
    for (Chunk& c : skipped) {
        if (c.getId() != itWhole->getId() || c.getDataSize() != itWhole->getDataSize() ||
            c.isDataSkipped() != (c.getId() == ID_DATA))
            FuzzSupport::invariantBroken();
        if (c.isDataSkipped()) c.setData(itWhole->getData());
        ++itWhole;
    }
    visitAll(parser, parser.getRoot().getSubChunks());
    std::ostringstream out;
    parser.write(out);
    if (out.fail()) FuzzSupport::invariantBroken();
    const std::string strFirst = out.str();
    std::ostringstream outSkipping;
    skipping.write(outSkipping);
    if (outSkipping.str() != strFirst) FuzzSupport::invariantBroken();
    IFFParser again;
    if (!again.parse(reinterpret_cast<const uint8_t*>(strFirst.data()), strFirst.size())) FuzzSupport::invariantBroken();
    std::ostringstream out2;
    again.write(out2);
    if (out2.str() != strFirst) FuzzSupport::invariantBroken();
    return 0;
}
