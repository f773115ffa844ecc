// The shared model conventions, as rows for the interface, physical
// configuration and call-control classes: adders, single-child setters and
// display names.  The channel group (not an Object) is covered in
// channel_group_config_test.cpp.
#include <telvaro/MemAllocator.h>
#include <telvaro/pstn/AnalogCallControlCommonConfig.h>
#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/AnalogFxsConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/AnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/AudioConfig.h>
#include <telvaro/pstn/BChannelRangeConfig.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/IsdnConfig.h>
#include <telvaro/pstn/IsdnFasConfig.h>
#include <telvaro/pstn/IsdnNfasConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>
#include <telvaro/pstn/ChannelGroupConfig.h>
#include <telvaro/pstn/InterfacePhysicalConfig.h>
#include <telvaro/pstn/IsdnCommonConfig.h>

#include "ConventionTable.h"
#include "MemAccounting.h"

#include <cstdint>

using namespace Telvaro;
using namespace Telvaro::Pstn;
using namespace Telvaro::Pstn::Test;

namespace {

// Looks up a key in a map returned by a parent getter and returns the stored child as a
// TSHandle<Object>, or a null handle when the key is absent, so a row can find the child under its
// key.
template <class Map>
TSHandle<Object> filedUnder(const Map& in_map, typename Map::key_type in_key) {
    const auto ite = in_map.find(in_key);
    return ite == in_map.end() ? TSHandle<Object>() : TSHandle<Object>(ite->second);
}

// Each row names the parent and child types, the logger, the asserted null check, and the exact
// success and failure texts. The second lambda gives the child its key (7, 3, 2 or "busy tone"),
// and the third finds the child under that key.
std::vector<AdderRow> adderRows() {
    return {
        makeAdderRow<IsdnConfig, IsdnFasConfig>(
            "Isdn_addFasConfig", "voxmantle.pstn.config.IsdnConfig", "!pFasConfig.isNull()",
            "adding new Fas config: 7", "failed to add Fas config : 7",
            [](IsdnConfig& p, IsdnFasConfig* c) { return p.addFasConfig(c); },
            [](IsdnFasConfig& c, int) { c.setID(7); },
            [](const IsdnConfig& p) { return filedUnder(p.getFasConfigs(), 7); }),
        makeAdderRow<IsdnConfig, IsdnNfasConfig>(
            "Isdn_addNfasConfig", "voxmantle.pstn.config.IsdnConfig", "!pNFasConfig.isNull()",
            "adding new NFas config: 3", "failed to add NFas config : 3",
            [](IsdnConfig& p, IsdnNfasConfig* c) { return p.addNfasConfig(c); },
            [](IsdnNfasConfig& c, int) { c.setID(3); },
            [](const IsdnConfig& p) { return filedUnder(p.getNfasConfigs(), 3); }),
        makeAdderRow<AnalogCallControlConfig, AnalogFxoConfig>(
            "AnalogCallControl_addFXOConfig", "voxmantle.pstn.config.AnalogCallControlConfig",
            "!pFxoConfig.isNull()", "adding new Fxo config: 7", "failed to add Fxo config : 7",
            [](AnalogCallControlConfig& p, AnalogFxoConfig* c) { return p.addFXOConfig(c); },
            [](AnalogFxoConfig& c, int) { c.setID(7); },
            [](const AnalogCallControlConfig& p) { return filedUnder(p.getFxoConfigs(), 7); }),
        makeAdderRow<AnalogCallControlConfig, AnalogFxsConfig>(
            "AnalogCallControl_addFXSConfig", "voxmantle.pstn.config.AnalogCallControlConfig",
            "!pFxsConfig.isNull()", "adding new Fxs config: 2", "failed to add Fxs config : 2",
            [](AnalogCallControlConfig& p, AnalogFxsConfig* c) { return p.addFXSConfig(c); },
            [](AnalogFxsConfig& c, int) { c.setID(2); },
            [](const AnalogCallControlConfig& p) { return filedUnder(p.getFxsConfigs(), 2); }),
        makeAdderRow<AnalogDisconnectSupervisionConfig, AnalogDisconnectDetectorConfig>(
            "DisconnectSupervision_addDisconnectDetector", "voxmantle.pstn.config.AnalogDisconnectSupervisionConfig",
            "!pDetectorConfig.isNull()", "adding disconnect detector busy tone",
            "failed to add disconnect detector config : busy tone",
            [](AnalogDisconnectSupervisionConfig& p, AnalogDisconnectDetectorConfig* c) {
                // Disconnect detectors are keyed by name, so this row's key is a string, not an
                // ID.
                return p.addDisconnectDetector(c);
            },
            [](AnalogDisconnectDetectorConfig& c, int) { c.setName("busy tone"); },
            [](const AnalogDisconnectSupervisionConfig& p) {
                return filedUnder(p.getDisconnectDetectors(), "busy tone");
            }),
    };
}
// One parameterised AdderConventionTest per row, named by rowName.
INSTANTIATE_TEST_SUITE_P(CallControl, AdderConventionTest, ::testing::ValuesIn(adderRows()), rowName<AdderRow>);

// Both physical config classes log the audio setter under the base class's logger, while the
// D-channel setter logs under the digital subclass's own logger.
std::vector<SetterRow> setterRows() {
    return {
        makeSetterRow<DigitalInterfacePhysicalConfig, AudioConfig, AudioConfig>(
            "DigitalPhysical_setAudioConfig", "voxmantle.pstn.config.InterfacePhysicalConfig",
            "!pAudioConfig.isNull()",
            [](DigitalInterfacePhysicalConfig& p, AudioConfig* c) { return p.setAudioConfig(c); },
            [](const DigitalInterfacePhysicalConfig& p) { return TSHandle<Object>(p.getAudioConfig()); }),
        makeSetterRow<AnalogInterfacePhysicalConfig, AudioConfig, AudioConfig>(
            "AnalogPhysical_setAudioConfig", "voxmantle.pstn.config.InterfacePhysicalConfig",
            "!pAudioConfig.isNull()",
            [](AnalogInterfacePhysicalConfig& p, AudioConfig* c) { return p.setAudioConfig(c); },
            [](const AnalogInterfacePhysicalConfig& p) { return TSHandle<Object>(p.getAudioConfig()); }),
        makeSetterRow<DigitalInterfacePhysicalConfig, DChannelConfig, DChannelConfig>(
            "DigitalPhysical_setDChannelConfig", "voxmantle.pstn.config.DigitalInterfacePhysicalConfig",
            "!pDChannelConfig.isNull()",
            [](DigitalInterfacePhysicalConfig& p, DChannelConfig* c) { return p.setDChannelConfig(c); },
            [](const DigitalInterfacePhysicalConfig& p) { return TSHandle<Object>(p.getDChannelConfig()); }),
        makeSetterRow<CallControlConfig, IsdnConfig, IsdnConfig>(
            "CallControl_setIsdnConfig", "voxmantle.pstn.config.CallControlConfig", "!pIsdnConfig.isNull()",
            [](CallControlConfig& p, IsdnConfig* c) { return p.setIsdnConfig(c); },
            [](const CallControlConfig& p) { return TSHandle<Object>(p.getIsdnConfig()); }),
        makeSetterRow<CallControlConfig, AnalogCallControlConfig, AnalogCallControlConfig>(
            "CallControl_setAnalogConfig", "voxmantle.pstn.config.CallControlConfig", "!pAnalogConfig.isNull()",
            [](CallControlConfig& p, AnalogCallControlConfig* c) { return p.setAnalogConfig(c); },
            [](const CallControlConfig& p) { return TSHandle<Object>(p.getAnalogConfig()); }),
    };
}
// One SetterConventionTest per row.
INSTANTIATE_TEST_SUITE_P(CallControl, SetterConventionTest, ::testing::ValuesIn(setterRows()), rowName<SetterRow>);

// The two interface classes share the display-name convention rows.
std::vector<DisplayNameRow> displayNameRows() {
    return {makeDisplayNameRow<DigitalInterfaceConfig>("DigitalInterface"),
            makeDisplayNameRow<AnalogInterfaceConfig>("AnalogInterface")};
}
INSTANTIATE_TEST_SUITE_P(Interfaces, DisplayNameConventionTest, ::testing::ValuesIn(displayNameRows()),
                         rowName<DisplayNameRow>);

// ------------------------------------------------------------- accounts ---

// Each class allocates under its own name, a subclass not under its base's.
struct AccountRow {
    // Account name, and sizeof of the class as a signed 32-bit value for comparison with balances.
    const char* szAccount;
    std::int32_t iSize;
    // Balance of the account while one new object lives, and after it went.
    std::function<void(std::int32_t& out_iAlive, std::int32_t& out_iAfter)> measure;
};

// measure creates one T, reads the account balance while it lives, deletes it and reads the
// balance again.
template <class T>
AccountRow accountRow(const char* in_szAccount) {
    return {in_szAccount, static_cast<std::int32_t>(sizeof(T)),
            [in_szAccount](std::int32_t& out_iAlive, std::int32_t& out_iAfter) {
                // Created as T itself, so the charge lands on T's own account and not on a base
                // class account.
                T* p = new T();
                out_iAlive = Telvaro::Test::accountBalance(in_szAccount);
                delete p;
                out_iAfter = Telvaro::Test::accountBalance(in_szAccount);
            }};
}

// Without memory accounting no balance moves. The suite is rerun with accounting on and must exit
// with 0, then this run returns without checking any rows.
TEST(ModelAccountsB, EveryClassAllocatesUnderItsOwnName) {
    if (!DefaultStaticMemAllocator::isAccountingMemory()) {
        EXPECT_EQ(0, Telvaro::Test::rerunWithAccounting("ModelAccountsB.*"));
        return;
    }
    // Base InterfacePhysicalConfig sits next to its digital and analog subclasses, so a subclass
    // charged to the base account shows up as a mismatch on both rows.
    const AccountRow rows[] = {
        accountRow<DigitalInterfaceConfig>("DigitalInterfaceConfig"),
        accountRow<AnalogInterfaceConfig>("AnalogInterfaceConfig"),
        accountRow<InterfacePhysicalConfig>("InterfacePhysicalConfig"),
        accountRow<DigitalInterfacePhysicalConfig>("DigitalInterfacePhysicalConfig"),
        accountRow<AnalogInterfacePhysicalConfig>("AnalogInterfacePhysicalConfig"),
        accountRow<DChannelConfig>("DChannelConfig"),
        accountRow<CallControlConfig>("CallControlConfig"),
        accountRow<ChannelGroupConfig>("ChannelGroupConfig"),
        accountRow<BChannelRangeConfig>("BChannelRangeConfig"),
        accountRow<IsdnConfig>("IsdnConfig"),
        accountRow<IsdnCommonConfig>("IsdnCommonConfig"),
        accountRow<IsdnFasConfig>("IsdnFasConfig"),
        accountRow<IsdnNfasConfig>("IsdnNfasConfig"),
        accountRow<IsdnNfasGroupMemberConfig>("IsdnNfasGroupMemberConfig"),
        accountRow<AnalogCallControlConfig>("AnalogCallControlConfig"),
        accountRow<AnalogCallControlCommonConfig>("AnalogCallControlCommonConfig"),
        accountRow<AnalogFxoConfig>("AnalogFxoConfig"),
        accountRow<AnalogFxsConfig>("AnalogFxsConfig"),
        accountRow<AnalogDisconnectSupervisionConfig>("AnalogDisconnectSupervisionConfig"),
        accountRow<AnalogDisconnectDetectorConfig>("AnalogDisconnectDetectorConfig"),
    };
    // Each row reads its own starting balance. If the account stood at 100 and sizeof(T) were 40,
    // it must read 140 while the object lives and 100 after it is deleted.
    for (const AccountRow& row : rows) {
        const std::int32_t iBefore = Telvaro::Test::accountBalance(row.szAccount);
        std::int32_t iAlive = 0, iAfter = 0;
        row.measure(iAlive, iAfter);
        EXPECT_EQ(iBefore + row.iSize, iAlive) << row.szAccount;
        EXPECT_EQ(iBefore, iAfter) << row.szAccount;
    }
}

} // namespace
