// The line driver manager, the driver registry and the two configuration
// roads (the daemon's and the PSTN model's).
#include "LldManager.h"
#include "LldTimerScheduler.h"

#include "LldHdlcKorvani.h"
#include "LldNiKorvani.h"
#include "LldNiKorvaniFXO.h"
#include "TsLink3Proxy.h"

#include <telvaro/Assertion.h>
#include <telvaro/AceCleanup.h>
#include <telvaro/SingletonRegistry.h>

#include <korvani/Korvani.h>

// A process-wide singleton that owns the HDLC and NI loaders and a registry mapping each driver
// type id to its class. registerLldType records a type in that registry, in the loader of its
// class and in the kit's access table. Two roads create drivers. configureForVgw works from the
// VGW id map and runs through initLldManager. configure works from the PSTN configuration. Both
// first add the board manager's task, then register the Korvani types and create drivers per span.
// The identifier maps must be filled before either road, since drivers are placed by stack
// interface id. start and stop drive the task manager and every driver together.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldManager")

namespace Telvaro {

const std::string LldManager::s_strConfigKey = "telvaro.korvani.boardManager.board.0";

namespace {
// Factories that make the Korvani D-channel and NI drivers, registered under
// LLD_TYPE_HDLC_KORVANI_ID and LLD_TYPE_NI_KORVANI_ID.
typedef LldFactoryHdlcT<LldHdlcKorvani> LldFactoryHdlcKorvani;
typedef LldFactoryNiT<LldNiKorvani> LldFactoryNiKorvani;
} // namespace

// Both loaders are made here, and the board manager singleton is created before any road asks it
// for spans or its task.
LldManager::LldManager()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_pfnDChannelLogger(nullptr),
      m_pLldLoaderHdlc(new LldLoaderHdlc()), m_pLldLoaderNi(new LldLoaderNi()) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldManager::LldManager");
    setTaskName("LldManager");
    (void)KorvaniBoardManager::getInstance();
}

LldManager::~LldManager() {}

// The first call builds a candidate and offers it to the SingletonRegistry under a fixed key. If
// the registry already holds an instance, the candidate is deleted and the held one is returned,
// so one manager is shared whoever asks first.
LldManager* LldManager::getInstance() {
    static LldManager* const s_pInstance = []() {
        LldManager* pNew = new LldManager();
        void* pFound = SingletonRegistry::getInstance()->insert("LldManager::Singleton", pNew,
                                                                &deleteCleanupFunc<LldManager>, nullptr);
        if (pFound != pNew) delete pNew;
        return static_cast<LldManager*>(pFound);
    }();
    return s_pInstance;
}

namespace {
// Creates the manager while this file is initialised, before any explicit getInstance call.
[[maybe_unused]] LldManager* const s_pManagerAtLoad = LldManager::getInstance();
}

// Order: the task manager first, then every HDLC driver, then every NI driver. Drivers start only
// once the board task runs.
bool LldManager::start() {
    if (!UserDefHandlerOrderTaskManager::start()) return false;
    if (m_pLldLoaderHdlc->startLlds() && m_pLldLoaderNi->startLlds()) return true;
    // A driver failed: the drivers already started and the manager's own
    // task are stopped again, so a failed start leaves nothing running.
    // Its thread is joined by whoever waits for this task (the stack
    // facade's waitUntilDone): joining it here, on the thread that starts
    // the task, would wait for a thread that waits for this start.
    TELVARO_LOG_ERROR(getLogger(), "A line driver failed to start: the line driver manager is stopped again.");
    (void)m_pLldLoaderNi->stopLlds();
    (void)m_pLldLoaderHdlc->stopLlds();
    (void)UserDefHandlerOrderTaskManager::stop();
    return false;
}

// Reverse roles: HDLC drivers, NI drivers, then the task manager. The first failure returns false
// at once, leaving the later parts running.
bool LldManager::stop() {
    if (!m_pLldLoaderHdlc->stopLlds()) return false;
    if (!m_pLldLoaderNi->stopLlds()) return false;
    return UserDefHandlerOrderTaskManager::stop();
}

// ---- Registry ---------------------------------------------------------------
bool LldManager::registerLldType(unsigned int in_LldId, Lld::Class in_Class, const FactoryPtr& in_pFactory) {
    // Checked in order: a supported class, a non-null factory, an unused id. Only then is the type
    // recorded, given to its class's loader and entered into the kit.
    if (!checkClass(in_Class)) {
        ::Telvaro::Assertion(false, "checkClass(in_Class)", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (in_pFactory.isNull()) {
        ::Telvaro::Assertion(false, "!in_pFactory.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (isRegistered(in_LldId)) {
        ::Telvaro::Assertion(false, "!isRegistered( in_LldId )", getLogger(), __FILE__, __LINE__);
        return false;
    }
    m_mapLldTypeClass[in_LldId] = in_Class;
    LldLoader* pLoader = getLoader(in_Class);
    bool bResult = pLoader->registerLldId(in_LldId, in_pFactory);
    if (!bResult) {
        ::Telvaro::Assertion(false, "bResult", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // Every type gets the same three C entries. Only the loader pointer, chosen by class, differs
    // between HDLC and NI types.
    const LldLoader::Cwrapper& wrapper = LldLoader::getCwrapper();
    bResult = TsLink3Proxy::getInstance()->fillLldAccess(in_LldId, wrapper.m_pfnInit, wrapper.m_pfnLoad,
                                                         wrapper.m_pfnUnload, pLoader);
    if (!bResult) {
        ::Telvaro::Assertion(false, "bResult", getLogger(), __FILE__, __LINE__);
        return false;
    }
    return true;
}

// A known id logs a warning and returns true. An unknown id returns false quietly.
bool LldManager::isRegistered(unsigned int in_LldId) const {
    if (m_mapLldTypeClass.find(in_LldId) == m_mapLldTypeClass.end()) return false;
    TELVARO_LOG_WARN(getLogger(), "LldType already registered. Registration aborted.");
    return true;
}

bool LldManager::checkClass(Lld::Class in_Class) const {
    if (in_Class == Lld::HDLC_CLASS || in_Class == Lld::NI_CLASS) return true;
    TELVARO_LOG_ERROR(getLogger(), "Specified LLD class is not supported.");
    return false;
}

bool LldManager::getClassOfType(unsigned int in_LldId, Lld::Class& out_Class) const {
    auto ite = m_mapLldTypeClass.find(in_LldId);
    if (ite == m_mapLldTypeClass.end()) {
        TELVARO_LOG_WARN(*fileScopeLogger(), "Class can't be retrieved for unregistered LldTypeId.");
        return false;
    }
    out_Class = ite->second;
    return true;
}

// An unsupported class logs, asserts and still returns the HDLC loader, so registerLldType never
// dereferences null.
LldLoader* LldManager::getLoader(Lld::Class in_Class) const {
    if (in_Class == Lld::HDLC_CLASS) return m_pLldLoaderHdlc.get();
    if (in_Class == Lld::NI_CLASS) return m_pLldLoaderNi.get();
    TELVARO_LOG_ERROR(getLogger(), "Unsupported LLD class.");
    ::Telvaro::Assertion(false, "false", getLogger(), __FILE__, __LINE__);
    return m_pLldLoaderHdlc.get();
}

// An unregistered id asserts and returns an empty pointer instead of a loader.
CountedObjPtr<LldLoader, ReferenceCount> LldManager::getLldLoaderFromType(unsigned int in_LldId) const {
    Lld::Class cls = Lld::HDLC_CLASS;
    const bool bResult = getClassOfType(in_LldId, cls);
    if (!bResult) {
        ::Telvaro::Assertion(false, "bResult", getLogger(), __FILE__, __LINE__);
        return CountedObjPtr<LldLoader, ReferenceCount>();
    }
    if (cls == Lld::HDLC_CLASS) return m_pLldLoaderHdlc;
    if (cls == Lld::NI_CLASS) return m_pLldLoaderNi;
    TELVARO_LOG_ERROR(getLogger(), "Unsupported Lld class");
    ::Telvaro::Assertion(false, "false", getLogger(), __FILE__, __LINE__);
    return CountedObjPtr<LldLoader, ReferenceCount>();
}

// ---- Configuration roads ------------------------------------------------------
bool LldManager::addBoardTask() {
    // Tasks from an earlier configuration are dropped first, so configuring again does not add the
    // board task twice.
    clearTasks();
    TaskManager::TaskPtr pBoardTask(KorvaniBoardManager::getInstance().getManageableTask());
    // When the board manager gives no task or the task cannot be added, both roads stop before any
    // type is registered.
    if (pBoardTask.isNull() || !UserDefHandlerOrderTaskManager::addTask(pBoardTask, pBoardTask->getTaskName())) {
        ::Telvaro::Assertion(false,
                  "LldManagerTaskManagerImpl:: addTask(KorvaniBoardManager::getInstance(). getManageableTask())",
                  getLogger(), __FILE__, __LINE__);
        return false;
    }
    return true;
}

// Drivers are created in ascending VGW id order. The registration results are ignored; a type
// already registered is refused with a warning and an assertion.
bool LldManager::configureForVgw() {
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "LldManager::configure");
    if (!addBoardTask()) return false;
    (void)registerLldType(LLD_TYPE_HDLC_KORVANI_ID, Lld::HDLC_CLASS, FactoryPtr(new LldFactoryHdlcKorvani));
    (void)registerLldType(LLD_TYPE_NI_KORVANI_ID, Lld::NI_CLASS, FactoryPtr(new LldFactoryNiKorvani));
    for (const auto& entry : m_mapVgwZurediduIds) {
        // A span without a D-channel (an NFAS group's other spans) gets no
        // HDLC driver, as on the configuration road: that driver could not
        // start, and the manager's start would fail with it.
        // A span the board does not have keeps its driver, whose start
        // then fails and says why.
        TSHandle<KorvaniSpan> hSpan;
        TSHandle<KorvaniDChannel> hDChannel;
        // True only when the board has the span and the span reports no D-channel. A span lookup
        // that fails counts as having one.
        const bool bNoDChannel = KorvaniBoardManager::getInstance().getSpan(hSpan, entry.first) && !hSpan.isNull() &&
                                 !hSpan->getDChannel(hDChannel);
        if (!bNoDChannel) m_pLldLoaderHdlc->init(LLD_TYPE_HDLC_KORVANI_ID, entry.first);
        // Every span in the VGW map gets an NI driver, with or without a D-channel.
        m_pLldLoaderNi->init(LLD_TYPE_NI_KORVANI_ID, entry.first);
    }
    return true;
}

// True when the daemon gave the interface a stack interface id, i.e. when
// it gets a driver.
bool LldManager::isConfiguredSpan(const Pstn::InterfaceConfig& in_config) const {
    // A null unique id is looked up as the empty string.
    const char* szId = in_config.getUniqueId(false);
    const std::string strId = szId != nullptr ? szId : "";
    if (m_mapKorvaniZurediduIds.find(strId) == m_mapKorvaniZurediduIds.end()) return false;
    TELVARO_LOG_DEBUG(getLogger(), "LldManager::configure" << " : " << "-> LLD for span " << strId);
    return true;
}

// Needs m_hPSTNConfig set beforehand. Types are registered only when the configuration has digital
// boards (HDLC and NI) or analog boards (FXO NI).
bool LldManager::configure() {
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "LldManager::configure");
    if (!addBoardTask()) return false;
    if (m_hPSTNConfig.isNull()) {
        ::Telvaro::Assertion(false, "!m_hPSTNConfig.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    const Pstn::Config::DigitalBoardConfigMap& mapDigital = m_hPSTNConfig->getDigitalBoardConfigMap();
    if (!mapDigital.empty()) {
        (void)registerLldType(LLD_TYPE_HDLC_KORVANI_ID, Lld::HDLC_CLASS, FactoryPtr(new LldFactoryHdlcKorvani));
        (void)registerLldType(LLD_TYPE_NI_KORVANI_ID, Lld::NI_CLASS, FactoryPtr(new LldFactoryNiKorvani));
    }
    for (const auto& board : mapDigital) {
        Pstn::DigitalBoardConfig::DigitalInterfaceConfigVector vecInterfaces;
        (void)board.second->getDigitalInterfacesConfig(vecInterfaces);
        for (const auto& hInterface : vecInterfaces) {
            // Null entries and interfaces the daemon gave no stack interface id are skipped, so
            // each driver created has an id in m_mapKorvaniZurediduIds.
            if (hInterface.isNull() || !isConfiguredSpan(*hInterface)) continue;
            // Only interfaces with a D-channel get an HDLC driver. Every configured digital
            // interface gets an NI driver.
            if (hInterface->hasDChannel()) {
                m_pLldLoaderHdlc->init(LLD_TYPE_HDLC_KORVANI_ID, *hInterface, TSHandle<Pstn::CallControlConfig>());
            }
            m_pLldLoaderNi->init(LLD_TYPE_NI_KORVANI_ID, *hInterface, TSHandle<Pstn::CallControlConfig>());
        }
    }
    // All analog interfaces share this one call-control handle.
    const TSHandle<Pstn::CallControlConfig> hCallControl = m_hPSTNConfig->getCallControlConfig();
    const Pstn::Config::AnalogBoardConfigMap& mapAnalog = m_hPSTNConfig->getAnalogBoardConfigMap();
    if (!mapAnalog.empty()) {
        (void)registerLldType(LLD_TYPE_NI_KORVANI_FXO_ID, Lld::NI_CLASS, FactoryPtr(new LldFactoryNiKorvaniFXO));
    }
    for (const auto& board : mapAnalog) {
        Pstn::AnalogBoardConfig::AnalogInterfaceConfigVector vecInterfaces;
        (void)board.second->getAnalogInterfacesConfig(vecInterfaces);
        for (const auto& hInterface : vecInterfaces) {
            if (hInterface.isNull() || !isConfiguredSpan(*hInterface)) continue;
            m_pLldLoaderNi->init(LLD_TYPE_NI_KORVANI_FXO_ID, *hInterface, hCallControl);
        }
    }
    return true;
}

// Empties the tasks, the type registry, both loaders, every identifier map, the configuration, the
// media engine and the D-channel logger, giving a test the state of a fresh manager.
void LldManager::resetForTest() {
    clearTasks();
    m_mapLldTypeClass.clear();
    m_pLldLoaderHdlc->clearForTest();
    m_pLldLoaderNi->clearForTest();
    m_mapKorvaniZurediduIds.clear();
    m_mapZurediduKorvaniIds.clear();
    m_mapVgwZurediduIds.clear();
    m_mapZurediduVgwIds.clear();
    m_mapCallControlIds.clear();
    m_hPSTNConfig = nullptr;
    m_pMediaEngine = LimitedObjPtr<MediaEngineGetEndpointImpl>();
    m_pfnDChannelLogger.store(nullptr);
}

// ---- Identifier maps -------------------------------------------------------------
unsigned char LldManager::getZurediduId(const std::string& in_strKorvaniId) const {
    // An unknown Korvani id asserts and returns 63 instead of an id from the map.
    auto iteId = m_mapKorvaniZurediduIds.find(in_strKorvaniId);
    if (iteId == m_mapKorvaniZurediduIds.end()) {
        ::Telvaro::Assertion(false, "iteId != m_mapKorvaniZurediduIds.end()", getLogger(), __FILE__, __LINE__);
        return 63;
    }
    return iteId->second;
}

// An unknown stack id asserts and returns an empty string.
std::string LldManager::getKorvaniId(unsigned char in_ucZurediduId) const {
    auto iteId = m_mapZurediduKorvaniIds.find(in_ucZurediduId);
    if (iteId == m_mapZurediduKorvaniIds.end()) {
        ::Telvaro::Assertion(false, "iteId != m_mapZurediduKorvaniIds.end()", getLogger(), __FILE__, __LINE__);
        return std::string();
    }
    return iteId->second;
}

// Unlike getZurediduId, a miss returns 0xFF without an assertion.
unsigned char LldManager::getVgwZurediduId(unsigned int in_uiVgwId) const {
    auto ite = m_mapVgwZurediduIds.find(in_uiVgwId);
    return ite == m_mapVgwZurediduIds.end() ? 0xFF : ite->second;
}

// A miss returns 0xFFFFFFFF without an assertion.
unsigned int LldManager::getVgwKorvaniId(unsigned char in_ucZurediduId) const {
    auto ite = m_mapZurediduVgwIds.find(in_ucZurediduId);
    return ite == m_mapZurediduVgwIds.end() ? 0xFFFFFFFFu : ite->second;
}

bool LldManager::addCallControlId(const std::string& in_strName, unsigned int in_uiId) {
    // insert never overwrites. A second name keeps its first id, and the call asserts and returns
    // false.
    if (!m_mapCallControlIds.insert(std::make_pair(in_strName, in_uiId)).second) {
        ::Telvaro::Assertion(false, "false", getLogger(), __FILE__, __LINE__);
        return false;
    }
    return true;
}

// A miss logs an error naming the interface and returns 0xFFFFFFFF.
unsigned int LldManager::getCallControlConfigId(const std::string& in_strName) const {
    auto ite = m_mapCallControlIds.find(in_strName);
    if (ite == m_mapCallControlIds.end()) {
        TELVARO_LOG_ERROR(getLogger(), "Cannot find find call control config forphysical interface "
                                           << in_strName
                                           << ". Please ensure that all specified interfacesin the physical config "
                                              "have a call control config.");
        return 0xFFFFFFFFu;
    }
    return ite->second;
}

// The stored pointer is returned even when null, after the assertion.
const LimitedObjPtr<MediaEngineGetEndpointImpl>& LldManager::getMediaEngine() const {
    if (m_pMediaEngine.isNull()) ::Telvaro::Assertion(false, "! m_pMediaEngine.isNull()", getLogger(), __FILE__, __LINE__);
    return m_pMediaEngine;
}

void LldManager::setMediaEngine(MediaEngineGetEndpointImpl* in_pEngine) {
    // The holder is replaced only for a different engine, so passing the current engine again
    // keeps the existing holder.
    if (m_pMediaEngine.get() != in_pEngine) m_pMediaEngine = LimitedObjPtr<MediaEngineGetEndpointImpl>(in_pEngine);
}

// The reverse map is rebuilt from scratch. When two Korvani ids share a stack id, the key later in
// string order wins; for example {"a":1,"b":1} gives 1 -> "b".
void LldManager::setKorvaniZurediduIds(const std::map<std::string, unsigned char>& in_map) {
    m_mapKorvaniZurediduIds = in_map;
    m_mapZurediduKorvaniIds.clear();
    for (const auto& entry : in_map) m_mapZurediduKorvaniIds[entry.second] = entry.first;
}

// Same rebuild as for the Korvani ids: for a shared stack id, the larger VGW id ends up in the
// reverse map.
void LldManager::setVgwZurediduIds(const std::map<unsigned int, unsigned char>& in_map) {
    m_mapVgwZurediduIds = in_map;
    m_mapZurediduVgwIds.clear();
    for (const auto& entry : in_map) m_mapZurediduVgwIds[entry.second] = entry.first;
}

// All three timer calls go straight to the LldTimerScheduler singleton.
long LldManager::scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData,
                               const ACE_Time_Value& in_delay, const ACE_Time_Value& in_interval,
                               unsigned long in_uiCount) {
    return LldTimerScheduler::getInstance().scheduleTimer(in_pProcessor, in_pData, in_delay, in_interval, in_uiCount);
}

bool LldManager::cancelTimer(long in_timerId, const TimeoutData** out_ppData) {
    return LldTimerScheduler::getInstance().cancelTimer(in_timerId, out_ppData);
}

bool LldManager::cancelTimersAndWait(const TimeoutProcessor* in_pTarget) {
    return LldTimerScheduler::getInstance().cancelTimersAndWait(in_pTarget);
}

} // namespace Telvaro

// The C entry for the VGW road. It returns 1 on success and 0, after an assertion, when
// configureForVgw fails. setVgwZurediduIds must run first, or no driver is created.
extern "C" int initLldManager(void) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "initLldManager");
    Telvaro::LldManager& Manager = *Telvaro::LldManager::getInstance();
    if (!Manager.configureForVgw()) {
        Telvaro::Assertion(false, "Manager.configureForVgw( )", *fileScopeLogger(), __FILE__, __LINE__);
        return 0;
    }
    return 1;
}
