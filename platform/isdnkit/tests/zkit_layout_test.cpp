// The kit's data as the port reads it: byte positions inside PRIGD and
// CASGD (array strides included), the byte order of the channel ids in the
// records, and the load-time values of the global tables.  Field offsets of
// the records themselves are fixed by static assertions in isdnkit/zkit.h.
#include <isdnkit/zkit.h>

#include "PortDoubles.h"
#include "../../zkit_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Fixture that gives every test the kit as it stands at load time: the port doubles are cleared
// first, then the kit's global state is reset.
class KitLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        isdnkit::test::portDoubles().reset();
        isdnkit::kitResetForTest();
    }
};

// One byte to probe: m_szName labels the failure, m_offset counts bytes from the start of *PRIGD,
// and m_fnWrite stores a value whose byte at that offset is 0x5A.
struct RawPosition {
    const char*           m_szName;
    std::size_t           m_offset;
    std::function<void()> m_fnWrite;   // writes 0x5A through the field
};

TEST_F(KitLayoutTest, PriGlobalDataFieldsLieAtThePortsByteOffsets)
{
    // Each offset is a base plus a stride times an index. For example, call records are 104 bytes
    // apart, so chantype of record 5 is at 104*5+24 = 544. Writing 0x015A passes only if the low
    // byte comes first. For l2_cfg the stride is 3, so interface 31 starts at 103272+93 = 103365.
    const RawPosition aCases[] = {
        {"chantype low byte of record 5", 104 * 5 + 24, [] { PRIGD->calls[5].chantype = 0x015A; }},
        {"conn id of record 17", 104 * 17 + 26, [] { PRIGD->calls[17].conn_id = 0x005A; }},
        {"crv of record 2", 104 * 2 + 28, [] { PRIGD->calls[2].crv = 0x005A; }},
        {"crv_len of record 9", 104 * 9 + 43, [] { PRIGD->calls[9].crv_len = 0x5A; }},
        {"NLS_state of record 992", 104 * 992 + 44, [] { PRIGD->calls[992].NLS_state = 0x5A; }},
        {"CES of record 3", 104 * 3 + 49, [] { PRIGD->calls[3].ces = 0x5A; }},
        {"call timer of record 4", 104 * 4 + 50, [] { PRIGD->calls[4].timer = 0x5A; }},
        {"T309 flag of record 991", 104 * 991 + 57, [] { PRIGD->calls[991].t309 = 0x5A; }},
        {"0xF8 byte of interface 31", 103272 + 3 * 31, [] { PRIGD->l2_cfg[31][0] = 0x5A; }},
        {"second area of interface 6", 103368 + 3 * 6, [] { PRIGD->l2_aux[6][0] = 0x5A; }},
        {"data-link state of interface 7", 103464 + 3 * 7, [] { PRIGD->dl_state[7][0] = 0x5A; }},
        {"parked message of interface 2", 103560 + 24 * 2,
         [] { PRIGD->parked[2].msg = reinterpret_cast<l2_l3_msg*>(0x5A); }},
        {"parked buffer of interface 3", 104328 + 6 * 3, [] { PRIGD->parked_ref[3].refnum = 0x5A; }},
        {"125-byte area of interface 1", 105480 + 125 * 1, [] { PRIGD->ifc_area[1][0] = 0x5A; }},
        {"signal flag of interface 4", 109480 + 4, [] { PRIGD->signal_active[4] = 0x5A; }},
        {"B-channel 30 of interface 2", 109512 + 31 * 2 + 30, [] { PRIGD->bchan_status[2][30] = 0x5A; }},
        {"restart state of interface 31", 111496 + 31, [] { PRIGD->restart_state[31] = 0x5A; }},
    };
    for (const RawPosition& pos : aCases) {
        SCOPED_TRACE(pos.m_szName);
        // Resetting before each case means the probed byte starts at its load-time value. A 0x5A
        // left behind by an earlier case cannot make this case pass.
        isdnkit::kitResetForTest();
        pos.m_fnWrite();
        const unsigned char* pRaw = reinterpret_cast<const unsigned char*>(PRIGD);
        // Only the one byte is checked. Wider fields are written as 0x005A so that their low byte
        // alone carries the marker.
        EXPECT_EQ(0x5A, pRaw[pos.m_offset]);
    }
}

TEST_F(KitLayoutTest, CasBusyByteOfAChannelLiesWhereThePortReadsIt)
{
    CASGD->chan[2][5].busy = 1;
    CASGD->chan[31][29].state = 7;
    const unsigned char* pRaw = reinterpret_cast<const unsigned char*>(CASGD);
    // Each interface's CAS block spans 2880 bytes and each channel 96 bytes, so busy for interface
    // 2, channel 5 is at 5760+480+3226 = 9466.
    EXPECT_EQ(1, pRaw[2880 * 2 + 96 * 5 + 3226]);
    // Interface 31, channel 29 gives 89280+2784+3242 = 95306 for the state byte.
    EXPECT_EQ(7, pRaw[2880 * 31 + 96 * 29 + 3200 + 42]);
}

TEST_F(KitLayoutTest, ChannelIdsCarryTheChannelFirstAndTheInterfaceSecond)
{
    l4_ce_l3_msg l4;
    std::memset(&l4, 0, sizeof(l4));
    // In 0x0317 the low byte 0x17 is the channel and the high byte 0x03 the interface. The low
    // byte is expected first, at byte 22.
    l4.lci_chantype = 0x0317;
    const unsigned char* pL4 = reinterpret_cast<const unsigned char*>(&l4);
    EXPECT_EQ(0x17, pL4[22]);
    EXPECT_EQ(0x03, pL4[23]);

    me_lld_cmds me;
    std::memset(&me, 0, sizeof(me));
    // 0x0500 means channel 0 on interface 5, so byte 0 stays 0 and byte 1 holds 5.
    me.chantype = 0x0500;
    EXPECT_EQ(0x00, reinterpret_cast<const unsigned char*>(&me)[0]);
    EXPECT_EQ(0x05, reinterpret_cast<const unsigned char*>(&me)[1]);

    l2_l3_msg l2;
    std::memset(&l2, 0, sizeof(l2));
    l2.pchan = 0x0900;
    // Only the interface byte is checked here; it sits at byte 17.
    EXPECT_EQ(0x09, reinterpret_cast<const unsigned char*>(&l2)[17]);

    lld_l2_msg lld;
    std::memset(&lld, 0, sizeof(lld));
    lld.chantype = 0x1F00;
    EXPECT_EQ(0x1F, reinterpret_cast<const unsigned char*>(&lld)[17]);
}

TEST_F(KitLayoutTest, FreeAfterSendIsItsOwnByteBesideTheBufferReference)
{
    l2_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    // The length 0x0102 is stored low byte first, so byte 16 holds 0x02.
    cmd.ph_prim.ph_da_in.len = 0x0102;
    cmd.ph_prim.ph_da_in.refnum = 0xBEEF;
    cmd.free_after_send = 1;
    const unsigned char* pRaw = reinterpret_cast<const unsigned char*>(&cmd);
    EXPECT_EQ(0x02, pRaw[16]);
    EXPECT_EQ(0xEF, pRaw[18]);
    EXPECT_EQ(0xBE, pRaw[19]);
    // Byte 20 must stay zero, which shows the flag is not packed next to the reference but has its
    // own byte at 21.
    EXPECT_EQ(0, pRaw[20]);
    EXPECT_EQ(1, pRaw[21]);
    // Setting the flag must leave the two reference bytes intact.
    EXPECT_EQ(0xBEEF, cmd.ph_prim.ph_da_in.refnum);
}

TEST_F(KitLayoutTest, TablesHoldOneEntryPerInterfaceAndStartEmpty)
{
    // Per-interface tables are sized as 32 entries times a fixed entry size, e.g. Cup_parms is
    // 32*172 = 5504 bytes.
    EXPECT_EQ(32u, sizeof(Interface_type));
    EXPECT_EQ(96u, sizeof(Sigtei));
    EXPECT_EQ(32u * 172u, sizeof(Cup_parms));
    EXPECT_EQ(32u * 40u, sizeof(Lld_access_array));
    EXPECT_EQ(32u * 32u, sizeof(Lld_NI));
    EXPECT_EQ(32u * 72u, sizeof(Lld));
    EXPECT_NE(nullptr, PRIGD);
    EXPECT_NE(nullptr, CASGD);
    EXPECT_NE(nullptr, L3L2);
    EXPECT_EQ(0, NumIfcUsed);
    // The init list starts with its end marker, so at load time it holds no entries.
    EXPECT_EQ(LLD_TYPE_END, Lld_init_data[0]);
    // Every interface slot must start unlinked, with no signaling or next NFAS interface and a
    // zero type id.
    for (unsigned int ui = 0; ui < MAX_NUM_IFC; ++ui) {
        EXPECT_EQ(ZKIT_NO_INTERFACE, Signaling_Interface[ui]) << ui;
        EXPECT_EQ(ZKIT_NO_INTERFACE, TELVARO_NFAS_Next_Interface[ui]) << ui;
        EXPECT_EQ(0, Lld_access_array[ui].type_id) << ui;
    }
}

} // namespace
