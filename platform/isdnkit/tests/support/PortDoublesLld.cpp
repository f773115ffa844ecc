// The stack port's line-driver functions as the kit's tests need them
// (kept apart from PortDoubles.cpp so that a program with the real driver
// framework links the other doubles without these).
#include "PortDoubles.h"

using isdnkit::test::portDoubles;

extern "C" {

// ---- Line drivers ---------------------------------------------------------------------------------
int initLldManager(void)
{
    ++portDoubles().m_uiInitLldManagerCalls;
    if (portDoubles().m_fnInitLldManager) {
        portDoubles().m_fnInitLldManager();
    }
    return 1;
}

unsigned short determine_lld(unsigned short in_usChanId, unsigned short)
{
    isdnkit::test::PortDoubles& doubles = portDoubles();
    doubles.m_vecDetermineLld.push_back(in_usChanId);
    if (doubles.m_fnDetermineLld) {
        return doubles.m_fnDetermineLld(in_usChanId);
    }
    const unsigned int uiIfc = in_usChanId >> 8;
    const unsigned int uiChannel = in_usChanId & 0xFF;
    if (uiIfc >= MAX_NUM_IFC) {
        return 0;
    }
    if (uiChannel == ZKIT_CHANNEL_IFC) {
        return Lld_NI[uiIfc].type_id;
    }
    if (uiIfc + uiChannel < MAX_NUM_IFC && Lld[uiIfc + uiChannel].type_id != 0) {
        return Lld[uiIfc + uiChannel].type_id;
    }
    return doubles.m_usDefaultHdlcType;
}

// The driver framework's entries: present so that a program linking the
// kit resolves them; the kit reaches drivers only through its tables.
unsigned short LldInit(unsigned short in_usIndex)
{
    return in_usIndex;
}

void LldLoad(unsigned short)
{
}

void LldUnload(unsigned short)
{
}

void LldSetup(unsigned char)
{
}

void LldFromMeCmd(void*)
{
}

void LldHdlcSetup(unsigned short)
{
}

void LldHdlcTeardown(unsigned short)
{
}

void LldHdlcFromMeCmd(void*)
{
}

void LldHdlcFromL2Cmd(l2_lld_cmds*)
{
}

void LldHdlcToL2Msg(lld_l2_msg*)
{
}

} // extern "C"
