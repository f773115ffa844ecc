// Fuzz target: tone packages through the tone-detector factory.  The input
// is a plain ZIP archive laid out like the shipped package (dsp/, tones/,
// tonedb/<set>.xml); the target scrambles it with the default key, takes
// the tone sets from its tonedb/ folder (read through the scrambled-archive
// file system into a scratch folder, beside the shipped schema), configures
// a factory with both and asks it for a detector of the set "us".  A
// detector that comes out is subscribed to every rule and to DTMF and fed
// half a second of a key and of a busy cadence in 20 ms mu-law packets.
#include <telvaro/ParameterTrie.h>
#include <telvaro/media/ToneDetectorFactory.h>
#include <telvaro/zzip/ZIPEncryptedFileSystem.h>

#include <log4cplus/logger.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string s_strArchive;
std::string s_strToneDb;

class NullObserver : public Telvaro::MediaEndpointProcessor::Observer {
public:
    void onEvent(const Telvaro::MediaEndpointProcessorEvent&) override {}
};

unsigned char ulaw(double in_d) {
    // G.711 mu-law of a 16-bit sample.
    int iSample = static_cast<int>(in_d);
    const int iSign = iSample < 0 ? 0x80 : 0;
    if (iSample < 0) iSample = -iSample;
    if (iSample > 32635) iSample = 32635;
    iSample += 0x84;
    int iExponent = 7;
    for (int iMask = 0x4000; (iSample & iMask) == 0 && iExponent > 0; iMask >>= 1) --iExponent;
    const int iMantissa = (iSample >> (iExponent + 3)) & 0x0F;
    return static_cast<unsigned char>(~(iSign | (iExponent << 4) | iMantissa));
}

std::vector<unsigned char> testAudio() {
    std::vector<unsigned char> v;
    for (int n = 0; n < 8000; ++n) {
        const double t = n / 8000.0;
        double d = 0.0;
        if (n < 4000) d = 4000.0 * (std::sin(2 * M_PI * 852 * t) + std::sin(2 * M_PI * 1477 * t));
        else if ((n / 2000) % 2 == 0) d = 4000.0 * (std::sin(2 * M_PI * 480 * t) + std::sin(2 * M_PI * 620 * t));
        v.push_back(ulaw(d));
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    char szFile[] = "/tmp/voxmantle-tone-package-fuzz-XXXXXX";
    const int fd = ::mkstemp(szFile);
    if (fd >= 0) ::close(fd);
    s_strArchive = szFile;
    char szDir[] = "/tmp/voxmantle-tone-package-fuzz-db-XXXXXX";
    if (::mkdtemp(szDir)) s_strToneDb = szDir;
    std::filesystem::copy_file(VOXMANTLE_TONEDB_DIR "/tone-set.rng", s_strToneDb + "/tone-set.rng",
                               std::filesystem::copy_options::overwrite_existing);
    std::atexit([] {
        ::unlink(s_strArchive.c_str());
        std::error_code error;
        std::filesystem::remove_all(s_strToneDb, error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uiSize) {
    if (in_uiSize > (1u << 20)) return 0;
    std::vector<char> vData(reinterpret_cast<const char*>(in_pData), reinterpret_cast<const char*>(in_pData) + in_uiSize);
    Telvaro::ZIPEncryptedFileSystem::encrypt(vData.data(), static_cast<unsigned long>(vData.size()), 0);
    {
        std::ofstream out(s_strArchive, std::ios::binary | std::ios::trunc);
        out.write(vData.data(), static_cast<std::streamsize>(vData.size()));
    }
    // The archive's tone set "us", if any, into the scratch database.
    const std::string strSet = s_strToneDb + "/us.xml";
    std::remove(strSet.c_str());
    {
        Telvaro::ZIPEncryptedFileSystem fs;
        if (fs.setZIPArchive(s_strArchive.c_str())) {
            Telvaro::VirtualFileSystem::FileHandle hFile = fs.open("tonedb/us.xml", O_RDONLY);
            if (!hFile.isNull()) {
                std::ofstream out(strSet, std::ios::binary | std::ios::trunc);
                char buffer[4096];
                unsigned long ulTotal = 0;
                for (long n; ulTotal < (1u << 20) && (n = hFile->read(buffer, sizeof buffer)) > 0; ulTotal += static_cast<unsigned long>(n))
                    out.write(buffer, n);
            }
        }
    }
    Telvaro::TSHandle<Telvaro::ParameterTrie> hConfig(new Telvaro::ParameterTrie());
    hConfig->setStringParameter("voxmantle.media.tonePackage.file", s_strArchive.c_str());
    hConfig->setStringParameter("voxmantle.media.toneDB.dir", s_strToneDb.c_str());
    hConfig->setStringParameter("voxmantle.media.toneDB.schemaFile", "tone-set.rng");
    Telvaro::Media::ToneDetectorFactory factory;
    if (!factory.configure(hConfig)) return 0;
    auto hDetector = factory.newToneDetector("us");
    if (hDetector.isNull()) return 0;
    auto key = hDetector->addObserver(new NullObserver());
    for (const char* szRule : {"dial", "ringing", "busy", "reorder", "sit", "disconnect", "dial_start", "dtmfs"})
        hDetector->startDetection(szRule, key);
    static const std::vector<unsigned char> s_vAudio = testAudio();
    ::Media::Format format;
    format.initFrom(::Media::Format::ePCMU);
    for (std::size_t uiAt = 0; uiAt + 160 <= s_vAudio.size(); uiAt += 160)
        hDetector->writeData(s_vAudio.data() + uiAt, 160, 0, format);
    hDetector->removeObserver(key);
    return 0;
}
