// The tone-detector factory: the tone package and the tone-definition
// database, one template detector per tone set, and per set a pool of
// recycled detectors that the handed-out handles return to.
#include <telvaro/media/ToneDetectorFactory.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>
#include <telvaro/CachedLLLogger.h>
#include <telvaro/DiskFileSystem.h>
#include <telvaro/Logger.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/media/DtmfClassifier.h>
#include <telvaro/media/PreconnectTonesClassifier.h>
#include <telvaro/media/ToneDefDB.h>
#include <telvaro/media/ToneDetectorImpl.h>
#include <telvaro/media/XmlToneDefSetLoader.h>
#include <telvaro/zzip/ZIPEncryptedFileSystem.h>

#include <sys/stat.h>

#include <map>
#include <vector>

#ifndef VOXMANTLE_DEFAULT_TONE_PACKAGE
// An empty compiled-in default means no default is supplied: DefaultedConfiguration skips empty
// values.
#define VOXMANTLE_DEFAULT_TONE_PACKAGE ""
#endif
#ifndef VOXMANTLE_DEFAULT_TONEDB_DIR
#define VOXMANTLE_DEFAULT_TONEDB_DIR ""
#endif

namespace Telvaro {
namespace Media {

const char* const ToneDetectorFactory::s_szMEDIA_TONEPACKAGE_FILE_PARAM = "voxmantle.media.tonePackage.file";

namespace {

AceCleanupLogger& factoryLogger() {
    static AceCleanupLogger* const s_pLogger = new AceCleanupLogger("voxmantle.media.tone.detector.ToneDetectorFactory");
    return *s_pLogger;
}
[[maybe_unused]] AceCleanupLogger& s_factoryLogger = factoryLogger();

const char* const kConfigurePrefix = "ToneDetectorFactory::configure : ";
const char* const kNewPrefix = "ToneDetectorFactory::Impl::newToneDetector : ";

// Guards defaultsStore; getDefaults and setDefaults both take this lock.
std::mutex& defaultsMutex() {
    static std::mutex s_mutex;
    return s_mutex;
}
ToneDetectorFactory::Defaults& defaultsStore() {
    // The schema file default is set only when the compiled-in database directory is not empty,
    // which is what the test of its first character checks.
    static ToneDetectorFactory::Defaults s_defaults{VOXMANTLE_DEFAULT_TONE_PACKAGE, VOXMANTLE_DEFAULT_TONEDB_DIR,
                                                    std::string(*VOXMANTLE_DEFAULT_TONEDB_DIR ? "tone-set.rng" : "")};
    return s_defaults;
}

// The caller's configuration, with the factory's defaults for the three
// parameters it names when the caller leaves them out.
class DefaultedConfiguration : public virtual ROConfiguration {
public:
    DefaultedConfiguration(const TSHandle<ROConfiguration>& in_config, const ToneDetectorFactory::Defaults& in_defaults)
        : m_config(in_config) {
        // Only non-empty defaults become parameters, so an empty default leaves the parameter
        // undefined.
        if (!in_defaults.strPackage.empty())
            m_defaults.setStringParameter(ToneDetectorFactory::s_szMEDIA_TONEPACKAGE_FILE_PARAM, in_defaults.strPackage.c_str());
        if (!in_defaults.strToneDbDir.empty())
            m_defaults.setStringParameter(XmlToneDefSetLoader::s_szMEDIA_TONEDB_DIR_PARAM, in_defaults.strToneDbDir.c_str());
        if (!in_defaults.strToneDbSchema.empty())
            m_defaults.setStringParameter(XmlToneDefSetLoader::s_szMEDIA_TONEDB_SCHEMAFILE_PARAM,
                                          in_defaults.strToneDbSchema.c_str());
    }
    // The caller's value wins. The default is looked up only when the caller's configuration is
    // null or leaves the parameter undefined; for example, a package path given by the caller
    // hides the compiled-in package.
    void getParameter(const char* in_szName, ParameterValue& out_value) const override {
        out_value = ParameterValue();
        if (!m_config.isNull()) m_config->getParameter(in_szName, out_value);
        if (out_value.getType() == ParameterValue::UNDEF_TYPE) m_defaults.getParameter(in_szName, out_value);
    }

private:
    TSHandle<ROConfiguration> m_config;
    ParameterTrie m_defaults;
};

typedef Handle<ToneDetectorImpl, TSReferenceCount> DetectorImplHandle;

} // namespace

// The template and the pool of one tone set.  Releasers hold it by a
// counted reference, so it outlives the factory's map when they must.
class ToneSetData : public HandleManager<DetectorImplHandle> {
public:
    // Resets the detector and moves the handle on top of the pool; an
    // empty handle is ignored.  Always true.
    bool releaseHandle(DetectorImplHandle& io_hDetector) override {
        if (io_hDetector.isNull()) return true;
        // The detector is reset before the lock is taken, so the pool lock covers only the push.
        io_hDetector->reset();
        // The caller's reference moves into the pool: once the lock is
        // given back, the pool's is the only one.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vPool.push_back(std::move(io_hDetector));
        return true;
    }

    // The template is built on the first request for its set. The pool works as a stack, so the
    // detector returned most recently is handed out first.
    std::mutex m_mutex;  // the pool and the template
    DetectorImplHandle m_hTemplate;
    std::vector<DetectorImplHandle> m_vPool;
};

namespace {

// Returns a detector to its pool when the last copy of its handle goes.
class PoolReleaser : public ReleaserBase {
public:
    // Holding the pool by shared_ptr keeps it alive even after the factory is reconfigured and
    // drops its map.
    PoolReleaser(const std::shared_ptr<ToneSetData>& in_pPool, const DetectorImplHandle& in_hDetector)
        : m_pPool(in_pPool), m_hDetector(in_hDetector) {}
    // Runs when the last copy of the detector handle goes away, handing the detector back to its
    // pool.
    ~PoolReleaser() override { m_pPool->releaseHandle(m_hDetector); }
    // Copying is disabled so each detector goes back to the pool only once.
    PoolReleaser(const PoolReleaser&) = delete;
    PoolReleaser& operator=(const PoolReleaser&) = delete;

private:
    std::shared_ptr<ToneSetData> m_pPool;
    DetectorImplHandle m_hDetector;
};

} // namespace

class ToneDetectorFactory::Impl {
public:
    Impl() : m_logger(factoryLogger()) { m_logger.refreshCachedLogLevel(); }

    ToneDetectorHandle newToneDetector(const char* in_szName);
    // The map lock is released before the pool lock is taken, so the two locks are never held
    // together. Using find instead of operator[] means an unknown set returns 0 without being
    // added.
    std::size_t pooled(const char* in_szName) const {
        std::shared_ptr<ToneSetData> pData;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_mapPools.find(in_szName);
            if (it == m_mapPools.end()) return 0;
            pData = it->second;
        }
        std::lock_guard<std::mutex> lock(pData->m_mutex);
        return pData->m_vPool.size();
    }

    CachedLLLogger m_logger;
    TSHandle<ToneDefDB> m_hDatabase;
    TSHandle<VirtualFileSystem> m_hFileSystem;

private:
    // Builds the set's template into io_data; false (nothing kept) on failure.
    bool buildTemplate(const std::string& in_strName, ToneSetData& io_data);

    // Protects only m_mapPools; each ToneSetData has its own mutex.
    mutable std::mutex m_mutex;  // the map
    std::map<std::string, std::shared_ptr<ToneSetData> > m_mapPools;
};

// Steps run in order: configure with the package file system, fetch the tone set, add the
// preconnect classifier, add the DTMF classifier, then start. io_data is written only after start
// succeeds.
bool ToneDetectorFactory::Impl::buildTemplate(const std::string& in_strName, ToneSetData& io_data) {
    TELVARO_LOG_DEBUG(m_logger, kNewPrefix << "initializing the template copy ToneDetector");
    DetectorImplHandle hTemplate(new ToneDetectorImpl());
    if (!hTemplate->configure(m_hFileSystem)) {
        TELVARO_LOG_ERROR(m_logger, "failed to configure tone detector");
        return false;
    }
    ConstToneDefSetPtr pToneSet = m_hDatabase->getToneDefSet(in_strName.c_str());
    if (pToneSet.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "failed to retrieve tone set " << in_strName << " from media tone database");
        return false;
    }
    {
        ParameterTrie emptyConfig;
        // The unique_ptr deletes the classifier if configure fails; release hands it over to
        // addClassifier.
        std::unique_ptr<PreconnectTonesClassifier> pTDClassifier(new PreconnectTonesClassifier());
        if (!pTDClassifier->configure(*pToneSet, emptyConfig)) {
            TELVARO_LOG_ERROR(m_logger, "failed to configure preconnect tone classifier for tone set " << in_strName);
            return false;
        }
        if (!hTemplate->addClassifier(pTDClassifier.release())) {
            Assertion(false, "pToneDetector-> addClassifier(pTDClassifier. releaseControl())", __FILE__, __LINE__);
            return false;
        }
    }
    {
        ParameterTrie emptyConfig;
        std::unique_ptr<DtmfClassifierXpr> pDtmfClassifier(new DtmfClassifierXpr());
        if (!pDtmfClassifier->configure(emptyConfig)) {
            TELVARO_LOG_ERROR(m_logger, "failed to configure DTMF classifier for tone set " << in_strName);
            return false;
        }
        if (!hTemplate->addClassifier(pDtmfClassifier.release())) {
            Assertion(false, "pToneDetector-> addClassifier(pTDClassifier. releaseControl())", __FILE__, __LINE__);
            return false;
        }
    }
    if (!hTemplate->start()) {
        Assertion(false, "pToneDetector->start()", __FILE__, __LINE__);
        return false;
    }
    io_data.m_hTemplate = hTemplate;
    return true;
}

ToneDetectorFactory::ToneDetectorHandle ToneDetectorFactory::Impl::newToneDetector(const char* in_szName) {
    // A null set name is treated as the empty name.
    const std::string strName = in_szName ? in_szName : "";
    TELVARO_LOG_DEBUG(m_logger, kNewPrefix << "in_szToneSetName=" << strName);
    std::shared_ptr<ToneSetData> pData;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // operator[] creates the set's entry on the first request, even when the template build
        // later fails.
        std::shared_ptr<ToneSetData>& pEntry = m_mapPools[strName];
        if (!pEntry) pEntry = std::make_shared<ToneSetData>();
        pData = pEntry;
    }
    DetectorImplHandle hDetector;
    {
        // The template is built under the set's own lock, so concurrent first requests for one set
        // build it only once, while other sets are not blocked.
        std::lock_guard<std::mutex> lock(pData->m_mutex);
        if (!pData->m_vPool.empty()) {
            TELVARO_LOG_DEBUG(m_logger, kNewPrefix << "returning a recycled ToneDetector");
            hDetector = pData->m_vPool.back();
            pData->m_vPool.pop_back();
            // A recycled detector must be held by nobody but the pool.
            Assertion(hDetector.unique(), "hDetectorImpl.unique()", __FILE__, __LINE__);
        } else {
            TELVARO_LOG_DEBUG(m_logger, kNewPrefix << "no recycled ToneDetector available");
            // A failed build keeps no half-built template: the next
            // request builds again.
            if (pData->m_hTemplate.isNull() && !buildTemplate(strName, *pData)) return ToneDetectorHandle();
            TELVARO_LOG_DEBUG(m_logger, kNewPrefix << "returning a template copy ToneDetector");
            // New detectors are partial clones of the started template, not new builds.
            hDetector = DetectorImplHandle(pData->m_hTemplate->partialClone());
            if (hDetector.isNull()) return ToneDetectorHandle();
        }
    }
    // Pairs the detector with a PoolReleaser, so when the last handle copy goes the detector is
    // reset and pushed back onto this set's pool.
    return ToneDetectorHandle(Handle<ToneDetector, TSReferenceCount>(hDetector), new PoolReleaser(pData, hDetector));
}

ToneDetectorFactory::Defaults ToneDetectorFactory::getDefaults() {
    std::lock_guard<std::mutex> lock(defaultsMutex());
    // configure reads the defaults once, so setDefaults affects only later configure calls.
    return defaultsStore();
}

void ToneDetectorFactory::setDefaults(const Defaults& in_defaults) {
    std::lock_guard<std::mutex> lock(defaultsMutex());
    defaultsStore() = in_defaults;
}

ToneDetectorFactory::ToneDetectorFactory() {
    TraceScope trace(factoryLogger(), "ToneDetectorFactory::ToneDetectorFactory", -1);
}

ToneDetectorFactory::~ToneDetectorFactory() {
    TraceScope trace(factoryLogger(), "ToneDetectorFactory::~ToneDetectorFactory", -1);
}

bool ToneDetectorFactory::isConfigured() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Becomes true after the first successful configure and stays true after that.
    return m_pImpl != nullptr;
}

// Builds everything in locals, so any failure returns false and keeps the previous configuration.
// The new Impl starts with empty pools; handles already given out still return to their old pools.
bool ToneDetectorFactory::configure(TSHandle<ROConfiguration> in_config) {
    const Logger& logger = factoryLogger();
    TraceScope trace(logger, "ToneDetectorFactory::configure", -1);
    auto pImpl = std::make_shared<Impl>();
    TSHandle<ROConfiguration> hConfig(new DefaultedConfiguration(in_config, getDefaults()));

    std::string strPath;
    if (!hConfig->getStringParameter(s_szMEDIA_TONEPACKAGE_FILE_PARAM, strPath)) {
        TELVARO_LOG_ERROR(logger, "can't find configuration parameter: " << s_szMEDIA_TONEPACKAGE_FILE_PARAM << ".");
        return false;
    }
    TELVARO_LOG_DEBUG(logger, kConfigurePrefix << "opening tone package: " << strPath);
    struct stat info;
    // A package path that cannot be stat'ed fails before any file system is created.
    if (::stat(strPath.c_str(), &info) != 0) {
        TELVARO_LOG_ERROR(logger, "failed to load tone package from " << strPath << ". unable to stat");
        return false;
    }
    TSHandle<VirtualFileSystem> hFileSystem;
    // A directory is read through the disk file system; any other path is opened as a ZIP archive.
    if (S_ISDIR(info.st_mode)) {
        TSHandle<DiskFileSystem> hDisk(new DiskFileSystem());
        if (hDisk->setWorkingDirectory(strPath.c_str())) hFileSystem = hDisk;
    } else {
        TSHandle<ZIPEncryptedFileSystem> hZip(new ZIPEncryptedFileSystem());
        if (hZip->setZIPArchive(strPath.c_str())) hFileSystem = hZip;
    }
    if (hFileSystem.isNull()) {
        TELVARO_LOG_ERROR(logger, "failed to load tone package from " << strPath);
        return false;
    }
    TELVARO_LOG_DEBUG(logger, kConfigurePrefix << "configuring the tone definition database...");
    TSHandle<ToneDefDB> hDatabase(new XmlToneDefDB());
    if (!hDatabase->configure(hConfig)) {
        TELVARO_LOG_ERROR(logger, "failed to configure tone definition database");
        return false;
    }
    pImpl->m_hFileSystem = hFileSystem;
    pImpl->m_hDatabase = hDatabase;
    std::shared_ptr<Impl> pOld;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap moves the old Impl into pOld, so the old Impl is destroyed only after the lock
        // is released.
        pOld.swap(m_pImpl);
        m_pImpl = pImpl;
    }
    return true;  // pOld (templates, pools) goes here, outside the lock
}

ToneDetectorFactory::ToneDetectorHandle ToneDetectorFactory::newToneDetector(const char* in_szToneSetName) {
    std::shared_ptr<Impl> pImpl;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A copy of the Impl pointer is taken under the lock, so a concurrent configure cannot
        // destroy the Impl during this call.
        pImpl = m_pImpl;
    }
    if (!pImpl) {
        Assertion(false, "isConfigured()", __FILE__, __LINE__);
        return ToneDetectorHandle();
    }
    return pImpl->newToneDetector(in_szToneSetName);
}

std::size_t ToneDetectorFactory::getPooledCount(const char* in_szToneSetName) const {
    std::shared_ptr<Impl> pImpl;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pImpl = m_pImpl;
    }
    // Returns 0 when the factory is unconfigured or the set is unknown. A null name is treated as
    // the empty name, as in newToneDetector.
    return pImpl ? pImpl->pooled(in_szToneSetName ? in_szToneSetName : "") : 0;
}

} // namespace Media
} // namespace Telvaro
