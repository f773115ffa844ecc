// The ISDN settings shared by FAS and NFAS groups.  The stored values of the
// enumerations are compared as numbers by the stack and the board channels;
// the comment beside each value is its configuration word.
#ifndef TELVARO_PSTN_ISDNCOMMONCONFIG_H
#define TELVARO_PSTN_ISDNCOMMONCONFIG_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

class IsdnCommonConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("IsdnCommonConfig")

    enum Termination : std::int32_t {
        eTERMINAL = 1,  // "TERMINAL": user side
        eNETWORK = 2    // "NETWORK": network side
    };
    enum SwitchVariant : std::int32_t {
        e4ESS = 1,    // "4ESS"
        e5ESS = 2,    // "5ESS"
        eDMS100 = 3,  // "DMS100"
        eETSI = 4,    // "ETSI" or "EuroISDN"
        eNI2 = 5      // "NI2"
    };
    enum BChannelNegotiation : std::int32_t { ePREFERRED = 1, eEXCLUSIVE = 2 };
    enum InbandProgressTonesGeneration : std::int32_t {
        eNEVER = 1,      // "NEVER"
        eALWAYS = 2,     // "ALWAYS"
        eAS_NEEDED = 3   // "AS-NEEDED"
    };
    enum InbandProgressTonesIndicator : std::int32_t { eALERTING = 1, ePROGRESS = 2, eBOTH = 3 };
    enum CallerNameLocation : std::int32_t {
        eDISABLED = 1,         // "DISABLED"
        eIN_SETUP_MSG = 2,     // "IN-SETUP-MSG"
        eIN_FACILITY_MSG = 3   // "IN-FACILITY-MSG"
    };

    // The optional settings start at the values a configuration without
    // them gets; the others at 0 until set.
    IsdnCommonConfig();
    ~IsdnCommonConfig() override;

    std::uint32_t getID() const { return m_uiID; }
    void setID(std::uint32_t in_uiID) { m_uiID = in_uiID; }
    Termination getTermination() const { return m_eTermination; }
    void setTermination(Termination in_e) { m_eTermination = in_e; }
    SwitchVariant getSwitchVariant() const { return m_eSwitchVariant; }
    void setSwitchVariant(SwitchVariant in_e) { m_eSwitchVariant = in_e; }
    BChannelNegotiation getBChannelNegotiation() const { return m_eBChannelNegotiation; }
    void setBChannelNegotiation(BChannelNegotiation in_e) { m_eBChannelNegotiation = in_e; }
    bool getInitiateRestartProcedure() const { return m_bInitiateRestartProcedure; }
    void setInitiateRestartProcedure(bool in_b) { m_bInitiateRestartProcedure = in_b; }
    InbandProgressTonesGeneration getInbandProgressTonesGeneration() const { return m_eInbandProgressTonesGeneration; }
    void setInbandProgressTonesGeneration(InbandProgressTonesGeneration in_e) { m_eInbandProgressTonesGeneration = in_e; }
    InbandProgressTonesIndicator getInbandProgressTonesIndicator() const { return m_eInbandProgressTonesIndicator; }
    void setInbandProgressTonesIndicator(InbandProgressTonesIndicator in_e) { m_eInbandProgressTonesIndicator = in_e; }
    CallerNameLocation getCallerNameLocation() const { return m_eCallerNameLocation; }
    void setCallerNameLocation(CallerNameLocation in_e) { m_eCallerNameLocation = in_e; }
    // Milliseconds; 0 whenever the caller name location is DISABLED.
    std::int32_t getWaitFacilityDelayMs() const { return m_iWaitFacilityDelayMs; }
    void setWaitFacilityDelayMs(std::int32_t in_iMs) { m_iWaitFacilityDelayMs = in_iMs; }

private:
    IsdnCommonConfig(const IsdnCommonConfig&) = delete;
    IsdnCommonConfig& operator=(const IsdnCommonConfig&) = delete;

    std::uint32_t m_uiID;
    Termination m_eTermination;
    SwitchVariant m_eSwitchVariant;
    BChannelNegotiation m_eBChannelNegotiation;
    bool m_bInitiateRestartProcedure;
    InbandProgressTonesGeneration m_eInbandProgressTonesGeneration;
    InbandProgressTonesIndicator m_eInbandProgressTonesIndicator;
    CallerNameLocation m_eCallerNameLocation;
    std::int32_t m_iWaitFacilityDelayMs;
};

} // namespace Pstn
} // namespace Telvaro

#endif
