// The stack facade's configuration from the PSTN configuration model (the
// road an outside gateway program takes instead of the daemon's).
#include "ZurediduStack.h"

#include "StackPort.h"

#include <LldManager.h>
#include <TsLink3Proxy.h>

#include <korvani/Korvani.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/Logger.h>
#include <telvaro/pstn/AnalogBoardConfig.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/DigitalBoardConfig.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/IsdnFasConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>

#include <ace/Guard_T.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

// The helpers in the anonymous namespace have no facade object, so they log through this
// file-scope logger; the facade's own methods log through getLogger().
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.ZurediduStack")

namespace Telvaro {

namespace {

// First half of the message logged when configure runs out of stack ids; the limit number goes
// between this and LIMIT_TEXT_2.
const char* const LIMIT_TEXT_1 = "Limit of ";
const char* const LIMIT_TEXT_2 =
    " reached. More interfaces were found in config file than the supported maximum. Exceeding interfaces will be "
    "ignored.";

// A null unique id becomes the empty string, so callers can use the result as a map key, in
// lookups and in log text without a null check.
std::string uniqueId(const Pstn::InterfaceConfig& in_config) {
    const char* szId = in_config.getUniqueId(false);
    return szId != nullptr ? szId : "";
}

// The stack interface id of a span found by its long unique id; 0xFF none.
bool stackIdOfSpan(const std::string& in_strId, unsigned char& out_ucStackId, std::string& out_strSpanId) {
    TSHandle<KorvaniSpan> hSpan;
    // A failed lookup and a null handle both count as not found; either way the caller gets false
    // and abandons its configuration.
    if (!KorvaniBoardManager::getInstance().getSpan(hSpan, in_strId.c_str()) || hSpan.isNull()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Can't retrieve the physical ID for interface " << in_strId);
        return false;
    }
    // The stack id is looked up by the span's own id, not by the long unique id; the span id is
    // also returned for the caller's log messages.
    out_strSpanId = hSpan->getSpanId();
    out_ucStackId = LldManager::getInstance()->getZurediduId(out_strSpanId);
    // Any value at or above MAX_NUM_IFC means the span has no stack interface; out_strSpanId has
    // already been set when this fails.
    if (out_ucStackId >= MAX_NUM_IFC) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Interface " << in_strId << " has no stack interface id");
        return false;
    }
    return true;
}

} // namespace

// Fills out_parms for one stack interface from an ISDN group's common settings and, only when that
// load succeeds, registers the group as that interface's configuration.
bool ZurediduStack::loadParms(int in_iInterface, bool in_bHasDChannel, const Pstn::IsdnCommonConfig& in_group,
                              ZurediduCupParms& out_parms) {
    // Out-of-range interfaces are refused before the global NumIfcUsed is touched.
    if (in_iInterface < 0 || in_iInterface >= MAX_NUM_IFC) return false;
    VgwIsdnInterfaceConfig config;
    config.m_iSwitchVariant = static_cast<int>(in_group.getSwitchVariant());
    // Terminal termination maps to signalling 1; every other termination maps to 2.
    config.m_iSignalling = in_group.getTermination() == Pstn::IsdnCommonConfig::eTERMINAL ? 1 : 2;
    config.m_bNoDChannel = !in_bHasDChannel;
    // loadVgwIsdnCupParms takes its interface from the global NumIfcUsed, so NumIfcUsed is pointed
    // at in_iInterface for the call and restored afterwards whatever the result; configure uses
    // NumIfcUsed as its count of mapped interfaces.
    const unsigned short usSaved = NumIfcUsed;
    NumIfcUsed = static_cast<unsigned short>(in_iInterface);  // the variant goes to this interface's entry
    const bool bLoaded = loadVgwIsdnCupParms(config, out_parms);
    NumIfcUsed = usSaved;
    if (!bLoaded) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Unsupported switch variant: " << config.m_iSwitchVariant);
        return false;
    }
    // Registration happens only after the parameters loaded, so a group with an unsupported
    // variant is never attached to the interface.
    setIsdnGroupConfig(static_cast<unsigned short>(in_iInterface),
                       LimitedObjPtr<const Pstn::IsdnCommonConfig>(&in_group));
    return true;
}

// Builds an analog FXO line's parameters: ISDN defaults from a default-constructed interface
// config, then overridden with the CAS FXO model, fixed TEI values and ni_parm. It returns true
// even when the default load fails.
bool ZurediduStack::loadAnalogParms(int in_iInterface, ZurediduCupParms& out_parms) {
    VgwIsdnInterfaceConfig config;
    const unsigned short usSaved = NumIfcUsed;
    // An out-of-range interface leaves NumIfcUsed unchanged, so the defaults are loaded for the
    // interface it currently names, and the per-interface Swv_model entry is not written.
    if (in_iInterface >= 0 && in_iInterface < MAX_NUM_IFC) NumIfcUsed = static_cast<unsigned short>(in_iInterface);
    (void)loadVgwIsdnCupParms(config, out_parms);
    NumIfcUsed = usSaved;
    // The FXO model replaces whatever switch variant the defaults chose, both in out_parms and in
    // the global per-interface table.
    out_parms.swv_model = SWV_CAS_T1_FXO;
    if (in_iInterface >= 0 && in_iInterface < MAX_NUM_IFC) Swv_model[in_iInterface] = SWV_CAS_T1_FXO;
    // Only TEI 1 is set to ZKIT_NO_TEI; TEIs 0, 2 and 3 are zero.
    out_parms.tei0 = 0;
    out_parms.tei1 = ZKIT_NO_TEI;
    out_parms.tei2 = 0;
    out_parms.tei3 = 0;
    out_parms.ni_parm = 40;
    return true;
}

// Collects an NFAS group's members as (stack id, NFAS interface id) pairs and picks at most one
// primary and one backup D-channel interface before calling initNfasGroup. A member without a
// stack id, or a second primary or backup, returns false before anything is passed on.
bool ZurediduStack::initNfas(const Pstn::IsdnNfasConfig& in_group) {
    // ZKIT_NO_INTERFACE means none found yet; it serves the duplicate tests and is what
    // initNfasGroup receives for a group without a backup.
    unsigned char ucPrimary = ZKIT_NO_INTERFACE;
    unsigned char ucBackup = ZKIT_NO_INTERFACE;
    std::vector<NfasInterface> vecMembers;
    for (const auto& member : in_group.getMembers()) {
        // Members without a config or without an interface are skipped and do not appear in
        // vecMembers.
        if (member.second.isNull() || member.second->getInterfaceMember().isNull()) continue;
        const std::string strId = uniqueId(*member.second->getInterfaceMember());
        unsigned char ucStackId = 0;
        std::string strSpanId;
        if (!stackIdOfSpan(strId, ucStackId, strSpanId)) return false;
        // Only the low octet of the NFAS interface id is kept; for example, 0x105 becomes 0x05.
        vecMembers.emplace_back(ucStackId, static_cast<unsigned char>(member.second->getNfasInterfaceID() & 0xFF));
        const Pstn::IsdnNfasGroupMemberConfig::DChannelMode eMode = member.second->getDChannelMode();
        if (eMode == Pstn::IsdnNfasGroupMemberConfig::ePRIMARY) {
            if (ucPrimary != ZKIT_NO_INTERFACE) {
                TELVARO_LOG_ERROR(getLogger(), "NFAS group " << in_group.getID()
                                                             << " contains more than one primary interface. "
                                                             << "Please edit the PSTN configuration "
                                                             << "file and make to have only one interface sets "
                                                             << "as primary");
                return false;
            }
            ucPrimary = ucStackId;
        } else if (eMode == Pstn::IsdnNfasGroupMemberConfig::eBACKUP) {
            if (ucBackup != ZKIT_NO_INTERFACE) {
                TELVARO_LOG_ERROR(getLogger(), "NFAS group " << in_group.getID()
                                                             << " contains more than one backup interface. "
                                                             << "Please edit the PSTN configuration "
                                                             << "file and make to have only one interface sets "
                                                             << "as backup");
                return false;
            }
            ucBackup = ucStackId;
        }
    }
    // Members of any other D-channel mode are only listed in vecMembers; they are never chosen as
    // primary or backup.
    initNfasGroup(vecMembers, ucPrimary, ucBackup);
    return true;
}

// Configures the stack from the PSTN model in a fixed order. Every interface gets a stack id, ISDN
// FAS and NFAS parameters and analog FXO parameters are sent per interface, the kit is started on
// the event queue, and then the NFAS groups are formed. The first failure returns false, and
// whatever was already sent stays in place.
bool ZurediduStack::configure(const TSHandle<ROConfiguration>&, const TSHandle<Pstn::Config>& in_hConfig) {
    // The log level is refreshed first, so the trace scope and all messages below use the current
    // level.
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "ZurediduStack::configure");
    if (in_hConfig.isNull()) {
        TELVARO_LOG_ERROR(getLogger(), "No PSTN configuration given.");
        return false;
    }
    // The configuration is stored before any further check, so it stays stored even when
    // configuration later fails.
    m_hPSTNConfig = in_hConfig;
    LldManager* pManager = LldManager::getInstance();
    pManager->setPSTNConfig(in_hConfig);
    (void)osinit();

    // Stack interface ids: digital boards, then analog boards, in order.
    std::map<std::string, unsigned char> mapKorvaniZuredidu;
    // Gives an interface not seen before the next free stack id, NumIfcUsed, then advances
    // NumIfcUsed. For example, with NumIfcUsed at 3 a new interface gets id 3, logged as 0x03, and
    // NumIfcUsed becomes 4.
    auto mapInterface = [&](const Pstn::InterfaceConfig& in_interface) {
        const std::string strId = uniqueId(in_interface);
        // A repeated unique id keeps its first id and counts as success.
        if (mapKorvaniZuredidu.find(strId) != mapKorvaniZuredidu.end()) return true;
        const unsigned int n = NumIfcUsed;
        std::ostringstream id;
        id << "0x0" << std::hex << n;
        TELVARO_LOG_DEBUG(getLogger(), "ZurediduStack::configure" << " : " << "Mapping Korvani interface= " << strId
                                                                  << "with Zuredidus id=" << id.str());
        // Ids run from 0 to 31; the 33rd distinct interface (n == 32) is refused and NumIfcUsed
        // stays at 32.
        if (n > 31) {
            TELVARO_LOG_ERROR(getLogger(), LIMIT_TEXT_1 << 32 << LIMIT_TEXT_2);
            return false;
        }
        mapKorvaniZuredidu[strId] = static_cast<unsigned char>(n);
        NumIfcUsed = static_cast<unsigned short>(n + 1);
        return true;
    };
    // Digital boards are mapped first, so their interfaces take the lowest ids. A false from the
    // lambda breaks only the inner loop, so every later board tries again and is refused again.
    for (const auto& board : in_hConfig->getDigitalBoardConfigMap()) {
        if (board.second.isNull()) continue;
        Pstn::DigitalBoardConfig::DigitalInterfaceConfigVector vecInterfaces;
        (void)board.second->getDigitalInterfacesConfig(vecInterfaces);
        for (const auto& hInterface : vecInterfaces) {
            if (!hInterface.isNull() && !mapInterface(*hInterface)) break;
        }
    }
    for (const auto& board : in_hConfig->getAnalogBoardConfigMap()) {
        if (board.second.isNull()) continue;
        Pstn::AnalogBoardConfig::AnalogInterfaceConfigVector vecInterfaces;
        (void)board.second->getAnalogInterfacesConfig(vecInterfaces);
        for (const auto& hInterface : vecInterfaces) {
            if (!hInterface.isNull() && !mapInterface(*hInterface)) break;
        }
    }
    // The whole map is handed to the manager at once, after both board kinds have been mapped.
    pManager->setKorvaniZurediduIds(mapKorvaniZuredidu);

    // A missing call-control section is fatal, but only after the stack ids have already been
    // published.
    const TSHandle<Pstn::CallControlConfig> hCallControl = in_hConfig->getCallControlConfig();
    if (hCallControl.isNull()) {
        TELVARO_LOG_ERROR(getLogger(), "Missing call control configuration in the PSTN configuration file.");
        return false;
    }
    // Either the ISDN or the analog section may be absent; each is processed only when present.
    m_hIsdnConfig = hCallControl->getIsdnConfig();
    if (!m_hIsdnConfig.isNull()) {
        for (const auto& fas : m_hIsdnConfig->getFasConfigs()) {
            if (fas.second.isNull()) continue;
            const Pstn::IsdnFasConfig& group = *fas.second;
            // A FAS group that applies to no digital interface is skipped with a warning instead
            // of failing the configuration.
            if (group.getApplyToDigitalInterfaces().empty()) {
                TELVARO_LOG_WARN(getLogger(), "ignoring ISDN group \"" << group.getID()
                                                                       << "\" because this group does contains PSTN interfaces.");
                continue;
            }
            for (const auto& hInterface : group.getApplyToDigitalInterfaces()) {
                if (hInterface.isNull()) continue;
                unsigned char ucStackId = 0;
                std::string strSpanId;
                // The first interface without a stack id fails the whole configuration, and later
                // groups are not configured.
                if (!stackIdOfSpan(uniqueId(*hInterface), ucStackId, strSpanId)) return false;
                ZurediduCupParms parms;
                // Zeroed so that every field loadParms leaves alone is sent as zero.
                std::memset(&parms, 0, sizeof(parms));
                // FAS interfaces always carry their own D-channel, hence true.
                if (!loadParms(ucStackId, true, group, parms)) {
                    TELVARO_LOG_ERROR(getLogger(), "Failed to load configuration parameters for ISDN group \""
                                                       << group.getID() << "\" on interface \"" << "\" (ID="
                                                       << strSpanId << ")");
                    Assertion(false, "false", getLogger(), __FILE__, __LINE__);
                    return false;
                }
                (void)sendCupParms(ucStackId, parms);
            }
        }
        for (const auto& nfas : m_hIsdnConfig->getNfasConfigs()) {
            if (nfas.second.isNull()) continue;
            Pstn::IsdnNfasConfig& group = *nfas.second;
            // A group without a primary D-channel is rejected before any of its members gets
            // parameters.
            if (!group.hasPrimaryDChannel()) {
                TELVARO_LOG_ERROR(getLogger(), "ISDN NFAS Group \"" << group.getID()
                                                                    << "\" does not contain any primary D-Channel, please "
                                                                       "review your pstn configuration.");
                return false;
            }
            for (const auto& member : group.getMembers()) {
                if (member.second.isNull() || member.second->getInterfaceMember().isNull()) continue;
                unsigned char ucStackId = 0;
                std::string strSpanId;
                if (!stackIdOfSpan(uniqueId(*member.second->getInterfaceMember()), ucStackId, strSpanId)) return false;
                TELVARO_LOG_DEBUG(getLogger(), "Configuring ISDN NFAS group \"" << group.getID()
                                                                               << "\" on interface \"\" (ID=" << strSpanId
                                                                               << ")");
                ZurediduCupParms parms;
                std::memset(&parms, 0, sizeof(parms));
                // Every mode except eDISABLED counts as having a D-channel, so primary and backup
                // members are both configured with one.
                const bool bHasD = member.second->getDChannelMode() != Pstn::IsdnNfasGroupMemberConfig::eDISABLED;
                if (!loadParms(ucStackId, bHasD, group, parms)) {
                    TELVARO_LOG_ERROR(getLogger(), "Failed to load configuration parameters for ISDN NFAS group \""
                                                       << group.getID() << "\" on interface \"\" (ID=" << strSpanId
                                                       << ")");
                    Assertion(false, "false", getLogger(), __FILE__, __LINE__);
                    return false;
                }
                (void)sendCupParms(ucStackId, parms);
            }
        }
    }
    m_hAnalogConfig = hCallControl->getAnalogConfig();
    if (!m_hAnalogConfig.isNull()) {
        for (const auto& fxo : m_hAnalogConfig->getFxoConfigs()) {
            if (fxo.second.isNull()) continue;
            for (const auto& hLine : fxo.second->getApplyToAnalogInterfaces()) {
                if (hLine.isNull()) continue;
                const std::string strId = uniqueId(*hLine);
                TSHandle<KorvaniAnalogBChannel> hChannel;
                // An FXO line is looked up as an analog B-channel, and its interface name, not its
                // unique id, selects the stack id.
                if (!KorvaniBoardManager::getInstance().getAnalogBChannel(hChannel, strId.c_str()) ||
                    hChannel.isNull()) {
                    TELVARO_LOG_ERROR(getLogger(), "Can't retrieve the physical ID for interface " << strId);
                    return false;
                }
                const unsigned char ucStackId = pManager->getZurediduId(hChannel->getInterfaceName());
                if (ucStackId >= MAX_NUM_IFC) {
                    TELVARO_LOG_ERROR(getLogger(), "Interface " << strId << " has no stack interface id");
                    return false;
                }
                ZurediduCupParms parms;
                std::memset(&parms, 0, sizeof(parms));
                (void)loadAnalogParms(ucStackId, parms);
                (void)sendCupParms(ucStackId, parms);
                (void)pManager->addCallControlId(strId, fxo.second->getID());
            }
        }
        // FXS settings are never applied; their presence only produces a warning.
        if (!m_hAnalogConfig->getFxsConfigs().empty()) {
            TELVARO_LOG_WARN(getLogger(), "Current version of the gateway doesnot support analog fxs boards. All "
                                          "specifiedanalog fxs config will be ignored");
        }
    }
    (void)tsi_init(&getEventQ());
    // These kit flags are set unconditionally, after the kit has been started on the event queue.
    Logdebug = 1;
    Logprim = 1;
    Lapstate = 1;
    Lapvar = 1;
    // NFAS groups are formed only after every interface has its parameters and the kit has been
    // initialised; groups without members are skipped.
    if (!m_hIsdnConfig.isNull()) {
        for (const auto& nfas : m_hIsdnConfig->getNfasConfigs()) {
            if (nfas.second.isNull() || nfas.second->getMembers().empty()) continue;
            if (!initNfas(*nfas.second)) return false;
        }
    }
    {
        // printInterfaces runs under the stack kit's recursive mutex, which is held only for the
        // duration of the print.
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        printInterfaces();
    }
    return true;
}

} // namespace Telvaro
