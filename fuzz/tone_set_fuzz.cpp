// Fuzz target: a tone-set XML file through the whole load (size and
// document-type checks, parse, RelaxNG validation with the shipped schema,
// the tones through the tone-language parser, the detection rules).  The
// input is the file's content; it is written as fuzz.xml into a scratch
// folder holding the schema, and loaded as the set "fuzz".
#include <telvaro/media/XmlToneDefSetLoader.h>
#include <telvaro/TrieConfiguration.h>

#include <log4cplus/logger.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string s_strDir;
std::unique_ptr<Telvaro::Media::XmlToneDefSetLoader> s_pLoader;

void removeScratch() {
    ::unlink((s_strDir + "/fuzz.xml").c_str());
    ::unlink((s_strDir + "/tone-set.rng").c_str());
    ::rmdir(s_strDir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    char szTemplate[] = "/tmp/voxmantle-tone-set-fuzz-XXXXXX";
    if (!::mkdtemp(szTemplate)) return 0;
    s_strDir = szTemplate;
    std::atexit(&removeScratch);
    std::ifstream in(VOXMANTLE_TONEDB_DIR "/tone-set.rng");
    std::ofstream(s_strDir + "/tone-set.rng")
        << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Telvaro::TrieConfiguration* pConfig = new Telvaro::TrieConfiguration;
    pConfig->setStringParameter("voxmantle.media.toneDB.dir", s_strDir.c_str());
    pConfig->setStringParameter("voxmantle.media.toneDB.schemaFile", "tone-set.rng");
    s_pLoader.reset(new Telvaro::Media::XmlToneDefSetLoader);
    s_pLoader->configure(Telvaro::TSHandle<Telvaro::ROConfiguration>(pConfig));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uiSize) {
    if (!s_pLoader) LLVMFuzzerInitialize(nullptr, nullptr);
    if (!s_pLoader) return 0;
    {
        std::ofstream out(s_strDir + "/fuzz.xml", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(in_pData), static_cast<std::streamsize>(in_uiSize));
    }
    const Telvaro::Media::ToneDefSetPtr pSet = s_pLoader->load("fuzz");
    if (!pSet.isNull()) {
        // A set that loaded also writes, and its rules name its own tones.
        std::ostringstream out;
        pSet->write(out);
        if (!pSet->findTone("").isNull()) __builtin_trap();
    }
    return 0;
}
