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

class LldLoaderHdlc : public LldLoader {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldLoaderHdlc")
    typedef Handle<LldHdlc, TSReferenceCount> LldPtr;

    LldLoaderHdlc();
    ~LldLoaderHdlc() override;

    void init(unsigned int in_uiTypeId, const Pstn::InterfaceConfig& in_config,
              const TSHandle<Pstn::CallControlConfig>& in_hCallControl) override;
    void init(unsigned int in_uiTypeId, unsigned int in_uiVgwInterfaceId) override;
    void load(unsigned short in_usChannelId) const override;
    void unload(unsigned short in_usChannelId) const override;
    Lld::Class getLldClass() const override;
    bool startLlds() override;
    bool stopLlds() override;
    LldPtr getLld(unsigned char in_ucInterface) const;
    std::size_t size() const { return m_MapInterfaceLld.size(); }
    void clearForTest() override {
        LldLoader::clearForTest();
        m_MapInterfaceLld.clear();
    }

private:
    void create(unsigned int in_uiTypeId, unsigned char in_ucInterface, const Pstn::InterfaceConfig* in_pConfig);
    std::map<unsigned char, LldPtr> m_MapInterfaceLld;
};

class LldLoaderNi : public LldLoader {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldLoaderNi")
    typedef Handle<LldNi, TSReferenceCount> LldPtr;

    LldLoaderNi();
    ~LldLoaderNi() override;

    void init(unsigned int in_uiTypeId, const Pstn::InterfaceConfig& in_config,
              const TSHandle<Pstn::CallControlConfig>& in_hCallControl) override;
    void init(unsigned int in_uiTypeId, unsigned int in_uiVgwInterfaceId) override;
    void load(unsigned short in_usChannelId) const override;
    void unload(unsigned short in_usChannelId) const override;
    Lld::Class getLldClass() const override;
    bool startLlds() override;
    bool stopLlds() override;
    LldPtr getLld(unsigned char in_ucInterface) const;
    std::size_t size() const { return m_MapInterfaceLld.size(); }
    void clearForTest() override {
        LldLoader::clearForTest();
        m_MapInterfaceLld.clear();
    }

private:
    void create(unsigned int in_uiTypeId, unsigned char in_ucInterface, const Pstn::InterfaceConfig* in_pConfig,
                const TSHandle<Pstn::CallControlConfig>& in_hCallControl);
    std::map<unsigned char, LldPtr> m_MapInterfaceLld;
};

} // namespace Telvaro

#endif
