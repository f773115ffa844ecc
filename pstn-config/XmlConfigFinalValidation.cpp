// The cross-checks at the end of a load: rules that relate boards, physical
// configurations and call control, which no single section can check.
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/AnalogFxsConfig.h>
#include <telvaro/pstn/IsdnConfig.h>
#include <telvaro/pstn/IsdnFasConfig.h>
#include <telvaro/pstn/IsdnNfasConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>
#include <telvaro/pstn/KorvaniAnalogBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>
#include <telvaro/pstn/KorvaniDigitalVirtualInterfaceConfig.h>

#include "XmlConfigImpl.h"

#include <string>
#include <unordered_set>
#include <vector>

// Runs the checks that span sections once boards, physical configurations and call control are all
// loaded. Every analog and digital interface must have a physical configuration. Analog boards and
// physical digital spans must share one pool of linkbay numbers with no repeats. Every interface
// must be named by call control of its kind. Each rule walks the board maps through
// forEachInterface with a lambda that logs the fault, clears bResult and returns true, so one pass
// reports every offender. Only an internal fault (a list that fails, a null handle, an unexpected
// class) ends the walk, and with it the method, at once with false.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.XmlConfig")

namespace Telvaro {
namespace Pstn {

namespace {
// The three texts below are suffixes, written after the quoted interface id or the linkbay number.
const char* const s_szNoPhysical =
    " has not physical configuration. Please make sure to apply a physical configuration to this interface.";
const char* const s_szNoCallControl =
    " has no call-control configuration. Please make sure to apply a call- control configuration to this interface.";
const char* const s_szLinkbayUsed =
    ". Please make sure every analog board and Digital interface has a unique linkbay number.";

// Raises an assertion with the caller's line and returns false, so a caller can write "return
// internalFault(...)". in_szText names the condition that did not hold.
bool internalFault(const char* in_szText, int in_iLine) {
    Assertion(false, in_szText, *fileScopeLogger(), __FILE__, in_iLine);
    return false;
}

// Calls in_check(interface) for every interface of every board of the map,
// boards in ID order; false on an internal fault.
template <class BoardMap, class Vector, class Check>
bool forEachInterface(const BoardMap& in_boards, bool (*in_list)(const typename BoardMap::mapped_type&, Vector&),
                      const char* in_szListText, Check&& in_check) {
    // A check that returns false stops the whole walk. The checks in this file return false only
    // through internalFault, so a rule violation never ends the walk early. A list that fails or a
    // null interface handle stops the walk even when earlier boards were fine.
    for (const auto& entry : in_boards) {
        Vector vecInterfaces;
        if (!in_list(entry.second, vecInterfaces)) return internalFault(in_szListText, __LINE__);
        for (const auto& hInterface : vecInterfaces) {
            if (hInterface.isNull()) return internalFault("!hInterface.isNull()", __LINE__);
            if (!in_check(entry.second, hInterface)) return false;
        }
    }
    return true;
}

// These adapters give each board kind's listing method the plain function-pointer shape that
// forEachInterface takes.
bool listAnalog(const TSHandle<AnalogBoardConfig>& in_hBoard, AnalogBoardConfig::AnalogInterfaceConfigVector& out_vec) {
    return in_hBoard->getAnalogInterfacesConfig(out_vec);
}
bool listDigital(const TSHandle<DigitalBoardConfig>& in_hBoard,
                 DigitalBoardConfig::DigitalInterfaceConfigVector& out_vec) {
    return in_hBoard->getDigitalInterfacesConfig(out_vec);
}
// This is the text reported by internalFault when listing an analog board's interfaces fails.
const char* const s_szAnalogList = "hBoard->getAnalogInterfacesConfig( vecInterfaces )";

// The long unique ids of the interfaces some call-control section applies
// to, gathered once: the same answers as asking every section about every
// interface (hasIsdnCallControlConfig, hasAnalogCallControlConfig), in time
// linear in the size of the configuration.
typedef std::unordered_set<std::string> UniqueIdSet;
template <class Handle>
void addUniqueId(UniqueIdSet& io_set, const Handle& in_hInterface) {
    // A null handle or a null id adds nothing to the set. The id is fetched with the same false
    // argument that the error messages and lookups use, so the strings compare equal.
    const char* szId = in_hInterface.isNull() ? nullptr : in_hInterface->getUniqueId(false);
    if (szId) io_set.insert(szId);
}
// Holds the spans listed by every FAS configuration and the interface of every NFAS group member,
// skipping null members. With no ISDN section the set is empty.
UniqueIdSet isdnCoveredInterfaces(const IsdnConfig* in_pIsdn) {
    UniqueIdSet set;
    if (!in_pIsdn) return set;
    for (const auto& entry : in_pIsdn->getFasConfigs())
        for (const auto& hSpan : entry.second->getApplyToDigitalInterfaces()) addUniqueId(set, hSpan);
    for (const auto& entry : in_pIsdn->getNfasConfigs())
        for (const auto& member : entry.second->getMembers())
            if (!member.second.isNull()) addUniqueId(set, member.second->getInterfaceMember());
    return set;
}
// Holds the lines of both FXO and FXS configurations. An FXS line and an FXO line count the same
// here.
UniqueIdSet analogCoveredInterfaces(const AnalogCallControlConfig* in_pAnalog) {
    UniqueIdSet set;
    if (!in_pAnalog) return set;
    for (const auto& entry : in_pAnalog->getFxoConfigs())
        for (const auto& hLine : entry.second->getApplyToAnalogInterfaces()) addUniqueId(set, hLine);
    for (const auto& entry : in_pAnalog->getFxsConfigs())
        for (const auto& hLine : entry.second->getApplyToAnalogInterfaces()) addUniqueId(set, hLine);
    return set;
}
const char* const s_szDigitalList = "hBoard->getDigitalInterfacesConfig( vecInterfaces )";
} // namespace

// Rules run in a fixed order: physical configurations, then linkbays, then call-control coverage.
// The result is true only if no rule logged a fault.
bool XmlConfig::Impl::performFinalValidation() const {
    const Config& config = *m_pOwner;
    const auto& analogBoards = config.getAnalogBoardConfigMap();
    const auto& digitalBoards = config.getDigitalBoardConfigMap();
    bool bResult = true;

    // 1. and 2.: every interface has a physical configuration.
    if (!forEachInterface(analogBoards, &listAnalog, s_szAnalogList,
                          [&](const TSHandle<AnalogBoardConfig>&, const TSHandle<AnalogInterfaceConfig>& in_h) {
                              if (in_h->getPhysicalConfig().isNull()) {
                                  TELVARO_LOG_ERROR(*fileScopeLogger(), "Analog interface \"" << in_h->getUniqueId(false)
                                                                                              << "\"" << s_szNoPhysical);
                                  bResult = false;
                              }
                              return true;
                          }))
        return false;
    if (!forEachInterface(digitalBoards, &listDigital, s_szDigitalList,
                          [&](const TSHandle<DigitalBoardConfig>&, const TSHandle<DigitalInterfaceConfig>& in_h) {
                              if (in_h->getPhysicalConfig().isNull()) {
                                  TELVARO_LOG_ERROR(*fileScopeLogger(), "Digital interface \""
                                                                            << in_h->getUniqueId(false) << "\""
                                                                            << s_szNoPhysical);
                                  bResult = false;
                              }
                              return true;
                          }))
        return false;

    // 3. every board driver number is used once.
    std::unordered_set<std::uint32_t> setLinkbays;
    // Returns true when the number was already in the set, because insert reports false as its
    // second member for a duplicate. For example, inserting 3, 5 and then 3 again returns false,
    // false, true.
    const auto seen = [&](std::uint32_t in_uiNumber) { return !setLinkbays.insert(in_uiNumber).second; };
    // Analog boards are inserted before digital spans. So when an analog board and a span both use
    // linkbay 3, it is the span that gets reported.
    for (const auto& entry : analogBoards) {
        const KorvaniAnalogBoardConfig* pBoard = dynamic_cast<const KorvaniAnalogBoardConfig*>(entry.second.get());
        // Any analog board that is not the vendor class counts as an internal fault, not as a
        // configuration error.
        if (!pBoard) return internalFault("!hBoard.isNull()", __LINE__);
        if (seen(pBoard->getLinkbay())) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Analog board \"" << pBoard->getID()
                                                                    << "\" has an already used linkbay number: "
                                                                    << pBoard->getLinkbay() << s_szLinkbayUsed);
            bResult = false;
        }
    }
    if (!forEachInterface(digitalBoards, &listDigital, s_szDigitalList,
                          [&](const TSHandle<DigitalBoardConfig>&, const TSHandle<DigitalInterfaceConfig>& in_h) {
                              // Virtual interfaces carry no linkbay and take no part in the
                              // uniqueness rule.
                              if (dynamic_cast<const KorvaniDigitalVirtualInterfaceConfig*>(in_h.get())) return true;
                              const KorvaniDigitalInterfaceConfig* pSpan =
                                  dynamic_cast<const KorvaniDigitalInterfaceConfig*>(in_h.get());
                              if (!pSpan) return internalFault("!hInterface.isNull()", __LINE__);
                              if (seen(pSpan->getLinkbay())) {
                                  TELVARO_LOG_ERROR(*fileScopeLogger(),
                                                    "Digital Interface \"" << in_h->getUniqueId(false)
                                                                           << "\" has an already used linkbay number: "
                                                                           << pSpan->getLinkbay() << s_szLinkbayUsed);
                                  bResult = false;
                              }
                              return true;
                          }))
        return false;

    // 4. and 5.: every interface is covered by call control of its kind.
    const TSHandle<CallControlConfig>& hCallControl = config.getCallControlConfig();
    // With no call-control section, both pointers are null and every interface is reported as
    // uncovered.
    const AnalogCallControlConfig* pAnalog = hCallControl.isNull() ? nullptr : hCallControl->getAnalogConfig().get();
    const IsdnConfig* pIsdn = hCallControl.isNull() ? nullptr : hCallControl->getIsdnConfig().get();
    const UniqueIdSet setAnalogCovered = analogCoveredInterfaces(pAnalog);
    const UniqueIdSet setIsdnCovered = isdnCoveredInterfaces(pIsdn);
    // A null id is the sections' to report (their assertion).
    const auto analogCovered = [&](const char* in_szId) {
        return in_szId ? setAnalogCovered.count(in_szId) != 0 : pAnalog->hasAnalogCallControlConfig(in_szId);
    };
    const auto isdnCovered = [&](const char* in_szId) {
        return in_szId ? setIsdnCovered.count(in_szId) != 0 : pIsdn->hasIsdnCallControlConfig(in_szId);
    };
    if (!forEachInterface(analogBoards, &listAnalog, s_szAnalogList,
                          [&](const TSHandle<AnalogBoardConfig>&, const TSHandle<AnalogInterfaceConfig>& in_h) {
                              const char* szId = in_h->getUniqueId(false);
                              // The check on pAnalog comes first, so analogCovered only runs with
                              // a non-null section, even on its null-id fallback.
                              if (!pAnalog || !analogCovered(szId)) {
                                  TELVARO_LOG_ERROR(*fileScopeLogger(),
                                                    "Analog interface \"" << szId << "\"" << s_szNoCallControl);
                                  bResult = false;
                              }
                              return true;
                          }))
        return false;
    if (!forEachInterface(digitalBoards, &listDigital, s_szDigitalList,
                          [&](const TSHandle<DigitalBoardConfig>&, const TSHandle<DigitalInterfaceConfig>& in_h) {
                              const char* szId = in_h->getUniqueId(false);
                              // The same short-circuit keeps pIsdn non-null inside isdnCovered. A
                              // digital interface counts as covered only by an FAS or NFAS entry,
                              // never by analog call control.
                              if (!pIsdn || !isdnCovered(szId)) {
                                  TELVARO_LOG_ERROR(*fileScopeLogger(),
                                                    "Digital interface \"" << szId << "\"" << s_szNoCallControl);
                                  bResult = false;
                              }
                              return true;
                          }))
        return false;
    return bResult;
}

} // namespace Pstn
} // namespace Telvaro
