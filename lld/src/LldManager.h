// The line driver manager: the registry of driver types, the two loaders,
// the maps between gateway, board and stack interface ids, the D-channel
// frame logger and, as a task, the board library's input and output.
#ifndef LLD_LLDMANAGER_H
#define LLD_LLDMANAGER_H

#include "LldLoader.h"

#include <telvaro/TimerScheduler.h>
#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/SharedTaskProxyImpl.h>
#include <telvaro/UserDefHandlerOrderTaskManager.h>
#include <telvaro/pstn/Config.h>

#include <atomic>
#include <map>
#include <string>



namespace Telvaro {

// Declared without a definition so the manager can hold and return a pointer to the media engine
// without including that engine's header.
class MediaEngineGetEndpointImpl;

// ---- Factories -------------------------------------------------------------
class LldFactory : public virtual Object {
public:
    ~LldFactory() override {}
    // The kind of driver this factory builds: the NI templates below answer NI_CLASS and the HDLC
    // templates answer HDLC_CLASS.
    virtual Lld::Class getClass() const = 0;
};

class LldFactoryNi : public virtual LldFactory {
public:
    // Drivers are returned in thread-safe reference-counted handles, so a driver lives as long as
    // any holder keeps a handle to it.
    typedef Handle<LldNi, TSReferenceCount> LldPtr;
    // In the templates below, a driver whose configure fails is deleted and an empty handle is
    // returned, so callers must test isNull before using the result.
    virtual LldPtr create(unsigned char in_ucInterface, const Pstn::InterfaceConfig& in_config,
                          const TSHandle<Pstn::CallControlConfig>& in_hCallControl) const = 0;
    // Builds a driver for the interface without configuring it.
    virtual LldPtr create(unsigned char in_ucInterface) const = 0;
};

class LldFactoryHdlc : public virtual LldFactory {
public:
    typedef Handle<LldHdlc, TSReferenceCount> LldPtr;
    virtual LldPtr create(unsigned char in_ucInterface, const Pstn::InterfaceConfig& in_config,
                          const TSHandle<Pstn::CallControlConfig>& in_hCallControl) const = 0;
    virtual LldPtr create(unsigned char in_ucInterface) const = 0;
};

// T must be constructible from the interface number and must offer configure(config, callControl)
// returning bool.
template <class T>
class LldFactoryNiT : public virtual LldFactoryNi {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldFactoryNiT")
    Lld::Class getClass() const override { return Lld::NI_CLASS; }
    LldPtr create(unsigned char in_ucInterface, const Pstn::InterfaceConfig& in_config,
                  const TSHandle<Pstn::CallControlConfig>& in_hCallControl) const override {
        // Held as a raw pointer until configure succeeds, so a failed driver is deleted here and
        // no handle ever owns it.
        T* pLld = new T(in_ucInterface);
        if (!pLld->configure(in_config, in_hCallControl)) {
            delete pLld;
            return LldPtr();
        }
        return LldPtr(pLld);
    }
    LldPtr create(unsigned char in_ucInterface) const override { return LldPtr(new T(in_ucInterface)); }
};

// T is built from the interface number and a second argument of 0. The call-control configuration
// is never passed to it.
template <class T>
class LldFactoryHdlcT : public virtual LldFactoryHdlc {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldFactoryHdlcT")
    Lld::Class getClass() const override { return Lld::HDLC_CLASS; }
    LldPtr create(unsigned char in_ucInterface, const Pstn::InterfaceConfig& in_config,
                  const TSHandle<Pstn::CallControlConfig>&) const override {
        T* pLld = new T(in_ucInterface, 0);
        // An empty call-control handle is passed whatever the caller supplied, so HDLC drivers are
        // configured from the interface configuration alone.
        if (!pLld->configure(in_config, TSHandle<Pstn::CallControlConfig>())) {
            delete pLld;
            return LldPtr();
        }
        return LldPtr(pLld);
    }
    LldPtr create(unsigned char in_ucInterface) const override { return LldPtr(new T(in_ucInterface, 0)); }
};

// ---- Manager -----------------------------------------------------------------
class LldManager : public virtual TaskManager,
                   public UserDefHandlerOrderTaskManager,
                   public SharedTaskProxyImpl,
                   public ObjectWithLogger<CachedLLLogger>,
                   public virtual TimerScheduler {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldManager")

    enum : unsigned int {
        // Type ids under which drivers are registered. LldNiKorvani::getTypeId returns 0x51F0, the
        // NI id.
        LLD_TYPE_HDLC_KORVANI_ID = 0x30F8,
        LLD_TYPE_NI_KORVANI_ID = 0x51F0,
        LLD_TYPE_NI_KORVANI_FXO_ID = 0x51F1
    };

    // D-channel frame logger: channel id, true for a received frame, bytes,
    // length.
    typedef void (*DChannelLogger)(unsigned short, bool, const unsigned char*, int);
    typedef CountedObjPtr<LldFactory, ReferenceCount> FactoryPtr;

    static const std::string s_strConfigKey;

    // The constructor and destructor are private, so the single manager instance is obtained only
    // here. The friend cleanup function is what deletes it.
    static LldManager* getInstance();

    // The manager's own logger (the task machinery has one too).
    CachedLLLogger& getLogger() { return ObjectWithLogger<CachedLLLogger>::getLogger(); }
    const CachedLLLogger& getLogger() const { return ObjectWithLogger<CachedLLLogger>::getLogger(); }

    bool start() override;
    bool stop() override;

    // ---- Timer scheduler of the analog lines (LldTimerScheduler's thread) ----
    long scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData, const ACE_Time_Value& in_delay,
                       const ACE_Time_Value& in_interval, unsigned long in_uiCount) override;
    // On success, out_ppData receives the data that was given when the timer was scheduled.
    bool cancelTimer(long in_timerId, const TimeoutData** out_ppData) override;
    bool cancelTimersAndWait(const TimeoutProcessor* in_pTarget) override;

    // ---- Registry ------------------------------------------------------------
    bool registerLldType(unsigned int in_LldId, Lld::Class in_Class, const FactoryPtr& in_pFactory);
    bool isRegistered(unsigned int in_LldId) const;
    bool checkClass(Lld::Class in_Class) const;
    bool getClassOfType(unsigned int in_LldId, Lld::Class& out_Class) const;
    LldLoader* getLoader(Lld::Class in_Class) const;
    CountedObjPtr<LldLoader, ReferenceCount> getLldLoaderFromType(unsigned int in_LldId) const;
    // Returns a reference to the member itself. LldNi.cpp and LldNiKorvani.cpp dereference it
    // without a null check, so both loaders must exist before the kit or a board calls into the
    // drivers.
    const CountedObjPtr<LldLoaderHdlc, ReferenceCount>& getLldLoaderHdlc() const { return m_pLldLoaderHdlc; }
    const CountedObjPtr<LldLoaderNi, ReferenceCount>& getLldLoaderNi() const { return m_pLldLoaderNi; }

    // ---- Configuration roads ---------------------------------------------------
    bool configureForVgw();
    bool configure();

    // ---- Identifier maps ---------------------------------------------------------
    unsigned char getZurediduId(const std::string& in_strKorvaniId) const;
    std::string getKorvaniId(unsigned char in_ucZurediduId) const;
    // 0xFF (no interface) for a gateway id that configuration never entered.
    unsigned char getVgwZurediduId(unsigned int in_uiVgwId) const;
    // 0xFFFFFFFF for a stack id that configuration never entered.
    unsigned int getVgwKorvaniId(unsigned char in_ucZurediduId) const;
    // Records the call-control configuration id for a name. getCallControlConfigId reads the same
    // map.
    bool addCallControlId(const std::string& in_strName, unsigned int in_uiId);
    unsigned int getCallControlConfigId(const std::string& in_strName) const;

    // ---- Hand-offs from the stack facade -------------------------------------------
    void setDChannelLogger(DChannelLogger in_pfn) { m_pfnDChannelLogger.store(in_pfn); }
    // The function pointer is atomic, so the stack facade can replace it while frame traffic on
    // other threads reads it, without taking a lock.
    DChannelLogger getDChannelLogger() const { return m_pfnDChannelLogger.load(); }
    const LimitedObjPtr<MediaEngineGetEndpointImpl>& getMediaEngine() const;
    void setMediaEngine(MediaEngineGetEndpointImpl* in_pEngine);
    void setPSTNConfig(const TSHandle<Pstn::Config>& in_hConfig) { m_hPSTNConfig = in_hConfig; }
    const TSHandle<Pstn::Config>& getPSTNConfig() const { return m_hPSTNConfig; }
    // Fills the string-to-interface map. m_mapZurediduKorvaniIds is its reverse, which
    // getKorvaniId reads.
    void setKorvaniZurediduIds(const std::map<std::string, unsigned char>& in_map);
    void setVgwZurediduIds(const std::map<unsigned int, unsigned char>& in_map);

    // Forgets every registration, driver, map and hand-off (tests only:
    // the manager is configured once per process).  The kit's tables are
    // the caller's to reset.
    void resetForTest();

private:
    LldManager();
    ~LldManager() override;
    template <class T>
    friend void deleteCleanupFunc(void*, void*);
    bool addBoardTask();
    // Decides whether a span's interface configuration is one the manager loads a driver for.
    bool isConfiguredSpan(const Pstn::InterfaceConfig& in_config) const;

    std::atomic<DChannelLogger> m_pfnDChannelLogger;
    // Registered type id to driver class. getClassOfType and getLldLoaderFromType look types up
    // here.
    std::map<unsigned int, Lld::Class> m_mapLldTypeClass;
    CountedObjPtr<LldLoaderHdlc, ReferenceCount> m_pLldLoaderHdlc;
    CountedObjPtr<LldLoaderNi, ReferenceCount> m_pLldLoaderNi;
    // This map and the next one are one mapping held in both directions, so lookups work from
    // either side.
    std::map<std::string, unsigned char> m_mapKorvaniZurediduIds;
    std::map<unsigned char, std::string> m_mapZurediduKorvaniIds;
    // Gateway id to stack interface, with the reverse in the next map. getVgwKorvaniId answers
    // 0xFFFFFFFF for an interface missing from the reverse map.
    std::map<unsigned int, unsigned char> m_mapVgwZurediduIds;
    std::map<unsigned char, unsigned int> m_mapZurediduVgwIds;
    std::map<std::string, unsigned int> m_mapCallControlIds;
    TSHandle<Pstn::Config> m_hPSTNConfig;
    // The media engine handed over by setMediaEngine, held through a limited pointer rather than a
    // counted one.
    LimitedObjPtr<MediaEngineGetEndpointImpl> m_pMediaEngine;
};

} // namespace Telvaro

// A C-linkage entry point, so the manager can be set up by code that only knows C symbols.
extern "C" int initLldManager(void);

#endif
