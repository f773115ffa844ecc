// The call-progress classifier tool: the set-up of a call-progress
// classifier from a tone database and a tone package, and a scan of a WAV
// file with every detection rule started.
#include <telvaro/media/PreconnectTonesClassifierAppImpl.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>
#include <telvaro/DiskFileSystem.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/audio/AudioFileReader.h>
#include <telvaro/media/ToneDefDB.h>
#include <telvaro/zzip/ZIPEncryptedFileSystem.h>

#include <sys/stat.h>

#include <iomanip>
#include <map>

namespace Telvaro {

namespace po = boost::program_options;

namespace {

// Returns a logger that is created on the first call and never deleted, so code running late in
// shutdown can still log through it.
AceCleanupLogger& appLogger() {
    static AceCleanupLogger* const s_pLogger = new AceCleanupLogger("voxmantle.media.tone.toneDetectorComputer.t");
    return *s_pLogger;
}
// Calling appLogger() here creates the logger while this file's statics are initialised, before
// any other code asks for it.
[[maybe_unused]] AceCleanupLogger& s_appLogger = appLogger();

// Each of these seven rules is started before a scan and stopped after it, in this order.
const char* const kRuleNames[] = {"busy", "dial", "reorder", "ringing", "sit", "disconnect", "dial_start"};

// A package directory, or a scrambled package file; empty on failure.
TSHandle<VirtualFileSystem> openPackage(const std::string& in_strPath) {
    // A path that cannot be stat'ed gives an empty handle. A directory becomes a disk file system
    // rooted at that folder. Any other file is tried as an encrypted ZIP archive, and a failure of
    // either opener also gives an empty handle.
    struct stat info;
    if (::stat(in_strPath.c_str(), &info) != 0) return TSHandle<VirtualFileSystem>();
    if (S_ISDIR(info.st_mode)) {
        TSHandle<DiskFileSystem> hDisk(new DiskFileSystem());
        if (hDisk->setWorkingDirectory(in_strPath.c_str())) return hDisk;
        return TSHandle<VirtualFileSystem>();
    }
    TSHandle<ZIPEncryptedFileSystem> hZip(new ZIPEncryptedFileSystem());
    if (hZip->setZIPArchive(in_strPath.c_str())) return hZip;
    return TSHandle<VirtualFileSystem>();
}

} // namespace

// The logger argument is ignored; the application always logs through appLogger().
PreconnectTonesClassifierAppImpl::PreconnectTonesClassifierAppImpl(Logger& /*in_logger*/, const char* in_szName)
    : ApplicationImpl(appLogger(), in_szName),
      m_bOptimize(true),
      m_strToneDb("./test-input/tone-db"),
      m_strSchema("tone-set.rng"),
      m_strPackage("./test-input/tone-package"),
      m_strScriptsDir("tones;dsp"),
      m_strToneSet("canada") {
    // Each option writes straight into its member. The defaults are read from the members, which
    // the initialiser list has already set. "wav" has no default, so m_strWav stays empty unless
    // it is given.
    m_allowedOptions.add_options()("optimize", po::value<bool>(&m_bOptimize)->default_value(true),
                                   "optimize the expression(s) before evaluating them")(
        "tone-db", po::value<std::string>(&m_strToneDb)->default_value(m_strToneDb), "folder of the tone sets")(
        "schema-file", po::value<std::string>(&m_strSchema)->default_value(m_strSchema),
        "schema of the tone sets, relative to their folder")(
        "tone-package", po::value<std::string>(&m_strPackage)->default_value(m_strPackage),
        "tone package: a folder or a scrambled package file")(
        "scripts-dir", po::value<std::string>(&m_strScriptsDir)->default_value(m_strScriptsDir),
        "script folders of the package, ';' separated")(
        "tone-set", po::value<std::string>(&m_strToneSet)->default_value(m_strToneSet), "the tone set to classify")(
        "wav", po::value<std::string>(&m_strWav), "mono 8 kHz WAV file to scan for tones");
}

// The classifier handle is dropped before the set that holds the classifier is destroyed, so the
// set is torn down last.
PreconnectTonesClassifierAppImpl::~PreconnectTonesClassifierAppImpl() {
    TraceScope trace(appLogger(), "PreconnectTonesClassifierAppImpl::~PreconnectTonesClassifierAppImpl", -1);
    m_hPCClassifier = Handle<Media::PreconnectTonesClassifier, ReferenceCount>();
    m_pClassifierSet.reset();
}

bool PreconnectTonesClassifierAppImpl::processCmdlineVarsMap(const po::variables_map& in_vm) {
    return ApplicationImpl::processCmdlineVarsMap(in_vm);
}

void PreconnectTonesClassifierAppImpl::writeUsage(std::ostream& out) const {
    out << "Usage : " << getProgname() << " [options]" << std::endl << m_allowedOptions;
}

// The steps build on one another: open the package, configure the tone database, configure the
// classifier set from the package scripts, build a classifier from the chosen tone set, add it to
// the set, fetch it back, then start the set. Any failure raises an assertion and returns false,
// leaving whatever was built so far in the members.
bool PreconnectTonesClassifierAppImpl::run() {
    const Logger& logger = getAppLogger();
    TSHandle<VirtualFileSystem> hFileSystem = openPackage(m_strPackage);
    if (hFileSystem.isNull()) {
        Assertion(false, ("pFileSystem->setWorkingDirectory( \"" + m_strPackage + "\" )").c_str(), __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_INFO(logger, "configuring the ToneDefDB...");
    // The database is configured only through the two ParameterTrie keys below: the tone-set
    // folder and the schema path relative to it.
    TSHandle<Media::ToneDefDB> hToneDB(new Media::XmlToneDefDB());
    {
        TSHandle<ParameterTrie> hConfig(new ParameterTrie());
        hConfig->setStringParameter("voxmantle.media.toneDB.dir", m_strToneDb.c_str());
        hConfig->setStringParameter("voxmantle.media.toneDB.schemaFile", m_strSchema.c_str());
        if (!hToneDB->configure(hConfig)) {
            Assertion(false, "pToneDB->configure( pConfig )", __FILE__, __LINE__);
            return false;
        }
    }
    TELVARO_LOG_INFO(logger, "...");
    // Any set left from an earlier run is replaced.
    m_pClassifierSet.reset(new AudioClassifierSet());
    {
        ParameterTrie config;
        config.setStringParameter("voxmantle.math.xpr.scriptLoader.scriptsDir", m_strScriptsDir.c_str());
        if (!m_pClassifierSet->configure(config, hFileSystem)) {
            Assertion(false, "m_pClassifierSet->configure( *pConfig, pFileSystem )", __FILE__, __LINE__);
            return false;
        }
    }
    TELVARO_LOG_INFO(logger, "...");
    std::unique_ptr<Media::PreconnectTonesClassifier> pTDClassifier(new Media::PreconnectTonesClassifier());
    // The classifier gets no parameters beyond the tone set itself.
    ParameterTrie emptyConfig;
    Media::ConstToneDefSetPtr pToneSet = hToneDB->getToneDefSet(m_strToneSet.c_str());
    if (pToneSet.isNull()) {
        Assertion(false, "!pToneSet.isNull()", __FILE__, __LINE__);
        return false;
    }
    if (!pTDClassifier->configure(*pToneSet, emptyConfig)) {
        Assertion(false, "pTDClassifier->configure( *pToneSet, *pConfig )", __FILE__, __LINE__);
        return false;
    }
    // release() hands ownership of the classifier to the set, filed under the tone-set name.
    if (!m_pClassifierSet->addClassifier(m_strToneSet.c_str(), pTDClassifier.release())) {
        Assertion(false, "m_pClassifierSet->addClassifier( szClassifierName, pTDClassifier.releaseControl() )", __FILE__,
                  __LINE__);
        return false;
    }
    // The classifier is fetched back by name so that m_hPCClassifier refers to the set's stored
    // object. DynamicCast leaves the handle null if that object is not a
    // PreconnectTonesClassifier.
    auto iteClassifier = m_pClassifierSet->findClassifier(m_strToneSet);
    if (iteClassifier == m_pClassifierSet->classifierEnd()) {
        Assertion(false, "m_pClassifierSet->end() != iteClassifier", __FILE__, __LINE__);
        return false;
    }
    m_hPCClassifier = Handle<Media::PreconnectTonesClassifier, ReferenceCount>(iteClassifier->second, DynamicCast);
    if (m_hPCClassifier.isNull()) {
        Assertion(false, "!m_hPCClassifier.isNull()", __FILE__, __LINE__);
        return false;
    }
    // The set is started only after its classifier has been added.
    if (!m_pClassifierSet->start()) {
        Assertion(false, "m_pClassifierSet->start()", __FILE__, __LINE__);
        return false;
    }
    return true;
}

// Writes one line in the form "start end rule tone". Output "busy.x" from 1.2 s to 3.4 s, after
// the fixed/3 formatting of scanAudioFile, gives "1.200 3.400 <rule> x". szRule stays empty if the
// classifier does not fill it in. A negative end prints "-".
void PreconnectTonesClassifierAppImpl::writeTone(std::ostream& out, const std::string& in_strOutput, double in_dStart,
                                                 double in_dEnd) const {
    const char* szRule = "";
    m_hPCClassifier->getToneRuleFromToneName(in_strOutput, szRule);
    // Outputs are named "<rule>.<tone>".
    const std::string::size_type uiDot = in_strOutput.find('.');
    // A name with no dot is printed whole as the tone.
    const std::string strTone = uiDot == std::string::npos ? in_strOutput : in_strOutput.substr(uiDot + 1);
    out << in_dStart << ' ';
    if (in_dEnd < 0.0) out << '-';
    else out << in_dEnd;
    out << ' ' << szRule << ' ' << strTone << '\n';
}

// Needs a successful run() first, because both the handle and the set must exist. The file's
// sample rate must equal the rate the set's windows were configured for. Returns false on a
// missing path, an unreadable file, a rate mismatch or a push failure.
bool PreconnectTonesClassifierAppImpl::scanAudioFile(const char* in_szPath, std::ostream& out) {
    if (m_hPCClassifier.isNull() || !m_pClassifierSet) return false;
    Audio::AudioFileReader reader;
    if (in_szPath == nullptr || !reader.setSourceAudioFile(in_szPath)) {
        TELVARO_LOG_ERROR(getAppLogger(), "cannot read the audio file " << (in_szPath ? in_szPath : ""));
        return false;
    }
    if (reader.getSampleRate() != m_pClassifierSet->getConfig().m_uiSampleRate) {
        TELVARO_LOG_ERROR(getAppLogger(), "the audio file " << in_szPath << " is at " << reader.getSampleRate()
                                                             << " Hz, the package's windows at "
                                                             << m_pClassifierSet->getConfig().m_uiSampleRate << " Hz");
        return false;
    }
    // Every rule is started with a null list argument. The set is then reset so that audio time
    // and state start fresh for this file.
    for (const char* szRule : kRuleNames) m_hPCClassifier->startToneDetection(szRule, LimitedObjPtr<StringVector>());
    m_pClassifierSet->reset();
    // The reader gives samples in [-1, 1]; the tone functions expect the
    // 16-bit scale of the G.711 conversions.
    const double dScale = 32768.0;
    std::map<std::string, double> mapStarted;
    Math::DoubleVector vChunk;
    std::vector<double> vScaled;
    // 160 frames per read, which is 20 ms at 8 kHz. Each chunk is pushed and the results are
    // checked after it.
    reader.setNbOfFramesToRead(160);
    out << std::fixed << std::setprecision(3);
    while (reader.getNextLinearFrames(vChunk)) {
        vScaled.assign(vChunk.begin(), vChunk.end());
        // For example, a sample of 0.5 becomes 16384.
        for (double& d : vScaled) d *= dScale;
        // An empty chunk is not pushed. Its results are still checked at the unchanged audio time.
        if (!vScaled.empty() && !m_pClassifierSet->pushLinearAudio(vScaled.data(), vScaled.data() + vScaled.size()))
            return false;
        const double dNow = m_pClassifierSet->getCurrentAudioTime();
        // The thresholds form a hysteresis. An output opens when its value reaches 0.5 and closes
        // only when it drops below 0.49. A value of 0.495 therefore keeps the current state: it
        // neither opens nor closes an output.
        for (const MachineLearning::Classifier::SingleOutputResult& entry : m_hPCClassifier->getResult()) {
            auto it = mapStarted.find(entry.m_strName);
            if (it == mapStarted.end() && entry.m_dValue >= 0.5) {
                mapStarted[entry.m_strName] = dNow;
            } else if (it != mapStarted.end() && entry.m_dValue < 0.49) {
                writeTone(out, it->first, it->second, dNow);
                mapStarted.erase(it);
            }
        }
        // Stops after the last chunk, even if the reader would return true again.
        if (reader.atEnd()) break;
    }
    // Tones still sounding at the end of the file are written with "-" as their end, in the map's
    // name order.
    for (const auto& entry : mapStarted) writeTone(out, entry.first, entry.second, -1.0);
    for (const char* szRule : kRuleNames) m_hPCClassifier->stopToneDetection(szRule, LimitedObjPtr<StringVector>());
    // The rules are stopped in the same order they were started.
    return true;
}

} // namespace Telvaro
