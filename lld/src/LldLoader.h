// Driver loaders: one per driver class, holding the drivers (one per stack
// interface) and connecting them to the kit's tables; the kit reaches them
// through the plain entries LldInit, LldLoad and LldUnload.
#ifndef LLD_LLDLOADER_H
#define LLD_LLDLOADER_H

#include "LldHdlc.h"
#include "LldNi.h"

#include <telvaro/Handle.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/InterfaceConfig.h>

#include <map>

namespace Telvaro {

class LldFactory;

class LldLoader : public ObjectWithLogger<Logger>, public virtual Object {
public:
    typedef CountedObjPtr<LldFactory, ReferenceCount> FactoryPtr;

    struct Cwrapper {
        lld_init_fn m_pfnInit;
        lld_chan_fn m_pfnLoad;
        lld_chan_fn m_pfnUnload;
    };
    static const Cwrapper& getCwrapper();

    LldLoader();
    ~LldLoader() override;

    virtual void init(unsigned int in_uiTypeId, const Pstn::InterfaceConfig& in_config,
                      const TSHandle<Pstn::CallControlConfig>& in_hCallControl) = 0;
    virtual void init(unsigned int in_uiTypeId, unsigned int in_uiVgwInterfaceId) = 0;
    virtual void load(unsigned short in_usChannelId) const = 0;
    virtual void unload(unsigned short in_usChannelId) const = 0;
    virtual Lld::Class getLldClass() const = 0;
    virtual bool startLlds() = 0;
    virtual bool stopLlds() = 0;

    bool registerLldId(unsigned int in_uiTypeId, const FactoryPtr& in_pFactory);
    bool isRegistered(unsigned int in_uiTypeId) const;
    // Drops every factory and driver (tests only: nothing else empties a
    // loader).
    virtual void clearForTest() { m_MapTypeFactory.clear(); }

protected:
    std::map<unsigned int, FactoryPtr> m_MapTypeFactory;
};

// What the HDLC and NI loaders share: their drivers by stack interface, each
// made by the factory registered for its type.
template <class Driver, class Factory>
class LldLoaderOf : public LldLoader {
public:
    typedef Handle<Driver, TSReferenceCount> LldPtr;

    bool startLlds() override;
    bool stopLlds() override;
    std::size_t size() const { return m_MapInterfaceLld.size(); }
    void clearForTest() override {
        LldLoader::clearForTest();
        m_MapInterfaceLld.clear();
    }

protected:
    // in_szKind names the drivers in error lines ("HDLC", "NI");
    // in_szTakenCheck is the assertion text for an interface that has its
    // driver already.
    LldLoaderOf(const char* in_szKind, const char* in_szTakenCheck)
        : m_szKind(in_szKind), m_szTakenCheck(in_szTakenCheck) {}

    // Makes and keeps the driver of in_ucInterface with the factory
    // registered for in_uiTypeId (from in_pConfig when given).  Null, after
    // an assertion, when the type has no factory of this kind, the interface
    // lies outside the driver tables or has its driver already, or the
    // factory makes none.
    LldPtr create(unsigned int in_uiTypeId, unsigned char in_ucInterface, const Pstn::InterfaceConfig* in_pConfig,
                  const TSHandle<Pstn::CallControlConfig>& in_hCallControl);
    // Null when the interface has no driver.
    LldPtr find(unsigned char in_ucInterface) const;

    std::map<unsigned char, LldPtr> m_MapInterfaceLld;

private:
    const char* m_szKind;
    const char* m_szTakenCheck;
};

class LldFactoryHdlc;
class LldFactoryNi;
extern template class LldLoaderOf<LldHdlc, LldFactoryHdlc>;
extern template class LldLoaderOf<LldNi, LldFactoryNi>;

class LldLoaderHdlc : public LldLoaderOf<LldHdlc, LldFactoryHdlc> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldLoaderHdlc")

    LldLoaderHdlc();
    ~LldLoaderHdlc() override;

    void init(unsigned int in_uiTypeId, const Pstn::InterfaceConfig& in_config,
              const TSHandle<Pstn::CallControlConfig>& in_hCallControl) override;
    void init(unsigned int in_uiTypeId, unsigned int in_uiVgwInterfaceId) override;
    void load(unsigned short in_usChannelId) const override;
    void unload(unsigned short in_usChannelId) const override;
    Lld::Class getLldClass() const override;
    // Null, after an assertion, when the interface has no driver.
    LldPtr getLld(unsigned char in_ucInterface) const;
};

class LldLoaderNi : public LldLoaderOf<LldNi, LldFactoryNi> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldLoaderNi")

    LldLoaderNi();
    ~LldLoaderNi() override;

    void init(unsigned int in_uiTypeId, const Pstn::InterfaceConfig& in_config,
              const TSHandle<Pstn::CallControlConfig>& in_hCallControl) override;
    void init(unsigned int in_uiTypeId, unsigned int in_uiVgwInterfaceId) override;
    void load(unsigned short in_usChannelId) const override;
    void unload(unsigned short in_usChannelId) const override;
    Lld::Class getLldClass() const override;
    // Null when the interface has no driver.
    LldPtr getLld(unsigned char in_ucInterface) const { return find(in_ucInterface); }

private:
    // A new driver is entered into the kit's NI table at once.
    void create(unsigned int in_uiTypeId, unsigned char in_ucInterface, const Pstn::InterfaceConfig* in_pConfig,
                const TSHandle<Pstn::CallControlConfig>& in_hCallControl);
};

} // namespace Telvaro

#endif
