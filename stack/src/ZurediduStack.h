// The ISDN stack facade: the one object through which the daemon (and an
// outside gateway program) configures the spans, starts the stack kit,
// sends call-control requests and waits for the stack's events.  It is an
// ordered task manager with two sub-tasks: the line driver manager and the
// 10 ms tick of the kit's timers.  The kit keeps its state in process-wide
// tables, so one facade drives the one stack of the process.
//
// Also here: the request records, the rules each record is checked
// against, and the kit layer-4 messages built from them.
#ifndef STACK_ZURED_STACK_H
#define STACK_ZURED_STACK_H

#include "ZurediduStackEvent.h"

#include <isdnkit/zkit.h>

#include <pstn/IsdnMessage.h>
#include <telvaro/Assertion.h>
#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/Handle.h>
#include <telvaro/JRunnable.h>
#include <telvaro/JThread.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/UserDefHandlerOrderTaskManager.h>
#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/Config.h>
#include <telvaro/pstn/IsdnCommonConfig.h>
#include <telvaro/pstn/IsdnConfig.h>
#include <telvaro/pstn/IsdnNfasConfig.h>

#include <ace/Time_Value.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace Telvaro {

class ROConfiguration;
class MediaEngineGetEndpointImpl;

// The kit's per-interface parameter block (172 bytes), loaded into the kit
// by N_STAT_RQ 17.
typedef ::cup_parms ZurediduCupParms;

class ZurediduStack : public virtual TaskManager,
                      public UserDefHandlerOrderTaskManager,
                      public ObjectWithLogger<CachedLLLogger> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ZurediduStack")

    // D-channel frame logger: channel id (interface << 8 | channel), true
    // for a received frame, the frame bytes, the length.
    typedef void (*DChannelLogger)(unsigned short, bool, const unsigned char*, int);

    // ---- lifecycle (facade) ---------------------------------------------------
    ZurediduStack();
    // Stops a started facade first; frees what is left in the kit's queues
    // once no layer thread runs (requests handed to a stopped stack).
    ~ZurediduStack() override;

    CachedLLLogger& getLogger() { return ObjectWithLogger<CachedLLLogger>::getLogger(); }
    const CachedLLLogger& getLogger() const { return ObjectWithLogger<CachedLLLogger>::getLogger(); }

    // Starts the line driver manager and the tick, then the kit (N_START_RQ)
    // and its layer threads.  False when no interface is configured, or
    // when the stack is already started.
    bool start() override;
    // Stops the tick and the line driver manager, ends the layer threads and
    // sets the link state STOPPED.  Then waitUntilDone().
    bool stop() override;
    // Waits for the tick and the line driver manager to end (the manager's
    // own thread too, when it stopped itself after a failed start), then
    // frees what the drivers posted to the kit's queues while they were
    // stopping (the layer threads had ended: nothing would ever take it).
    bool waitUntilDone() override;

    // Waits up to in_timeout (relative) for the next stack event; out_hEvent
    // is replaced by it, or emptied on a time-out (false).
    bool waitEvent(ZurediduStackEventHandle& out_hEvent, const ACE_Time_Value& in_timeout);
    // Hands one layer-4 request to the kit (synchronously, under the kit
    // lock).  False when the stack entry refused it (channel filter, no
    // buffer for its data block).
    bool sendCe(l4_ce_l3_msg& inout_msg);

    void setDefaultDChannelLogger(DChannelLogger in_pfnLogger);
    void setDefaultDChannelNumber(int in_iTimeslot);
    void setMediaEngine(const LimitedObjPtr<MediaEngineGetEndpointImpl>& in_pEngine);
    // Names the channel logger of one stack channel (interface and channel
    // 0..31); false for a channel the port does not hold.
    bool setChannelLogger(unsigned char in_ucInterface, unsigned char in_ucChannel, const char* in_szName);
    // Stack interface id of a board interface's unique id.
    unsigned char getZurediduInterfaceId(const char* in_szKorvaniId) const;

    static void setIsdnGroupConfig(unsigned short in_usInterface,
                                   const LimitedObjPtr<const Pstn::IsdnCommonConfig>& in_pConfig);
    static LimitedObjPtr<const Pstn::IsdnCommonConfig> getIsdnGroupConfig(unsigned short in_usInterface);

    ZurediduStackEventQ& getEventQ() { return m_eventQ; }

    // ---- configuration by the daemon ----------------------------------------------
    struct VgwIsdnInterfaceConfig {
        VgwIsdnInterfaceConfig()
            : m_iInterfaceId(0), m_iSignalling(1), m_iSwitchVariant(5), m_bNoDChannel(false),
              m_bNfasPrimary(false), m_bNfasBackup(false), m_iNfasInterfaceId(0), m_iNfasGroupId(0) {}
        int m_iInterfaceId;      // the daemon's span number
        int m_iSignalling;       // 1 user side, else network side
        int m_iSwitchVariant;    // 1 4ESS, 2 5ESS, 3 DMS-100, 4 ETSI NET5, 5 NI-2
        bool m_bNoDChannel;
        bool m_bNfasPrimary;
        bool m_bNfasBackup;
        int m_iNfasInterfaceId;  // low 8 bits used
        int m_iNfasGroupId;
    };
    typedef std::vector<VgwIsdnInterfaceConfig> VgwNfasGroup;
    typedef std::vector<VgwNfasGroup> VgwNfasGroups;

    // Stack interface id and NFAS interface id; ordered by the latter.
    struct NfasInterface {
        NfasInterface(unsigned char in_ucStackId, unsigned char in_ucNfasId)
            : m_ucStackId(in_ucStackId), m_ucNfasId(in_ucNfasId) {}
        bool operator<(const NfasInterface& in_other) const { return m_ucNfasId < in_other.m_ucNfasId; }
        unsigned char m_ucStackId;
        unsigned char m_ucNfasId;
    };
    // Hands one NFAS group to the kit: its members in the order of their
    // NFAS interface ids, with the primary and backup D-channel interfaces.
    void initNfasGroup(std::vector<NfasInterface>& io_members, unsigned char in_ucPrimary, unsigned char in_ucBackup);

    // Gives the span the next stack interface id, configures it in the
    // board library and loads its parameters into the kit.
    bool configure(VgwIsdnInterfaceConfig& in_config);
    static bool loadVgwIsdnCupParms(VgwIsdnInterfaceConfig& in_config, ZurediduCupParms& out_parms);
    // After the last configure: the id maps to the line driver manager, the
    // kit's initialisation, the NFAS groups (in_pGroups may be null).
    bool initLink(VgwNfasGroups* in_pGroups);
    bool configureVgwNfas(VgwNfasGroup& in_group);
    static const char* swv_name(unsigned char in_ucVariant);

    // ---- configuration from the PSTN model -------------------------------------------
    bool configure(const TSHandle<ROConfiguration>& in_hParameters, const TSHandle<Pstn::Config>& in_hConfig);
    static bool loadParms(int in_iInterface, bool in_bHasDChannel, const Pstn::IsdnCommonConfig& in_group,
                          ZurediduCupParms& out_parms);
    static bool loadAnalogParms(int in_iInterface, ZurediduCupParms& out_parms);
    bool initNfas(const Pstn::IsdnNfasConfig& in_group);

    static const unsigned short s_usCONN_ID_INVALID = 0xFFFF;
    enum { MAX_INTERFACE = 31, MAX_CHANNEL = 31, MAX_CONN_ID = 992 };
    enum ChannelState { eOutOfService = 0, eInService = 1 };

    typedef CountedObjPtr<PSTN::ISDN::IE, ReferenceCount> IEPtr;
    typedef std::vector<IEPtr> IEVector;

    static unsigned short toChanType(unsigned char in_ucInterface, unsigned char in_ucChannel) {
        return static_cast<unsigned short>(in_ucInterface << 8 | in_ucChannel);
    }
    // Interface and channel at most 31 each.
    static bool checkChanType(unsigned short in_usChanType);
    // Connection ids 0 to 992.
    static bool checkConnId(unsigned short in_usConnId);

    // ---- request records -----------------------------------------------------
    struct ConnectRequestParms {
        ConnectRequestParms();
        // Channel type, then the information elements: they come in
        // ascending codeset order (0, 6, 7), every shift in the list must be
        // a locking shift up to codeset 6 or 7, and an element of a higher
        // codeset without a shift before it gets its locking shift from the
        // facade.
        bool check() const;

        unsigned short m_usChanType;
        std::string m_strCallingNumber;
        unsigned int m_uiCallingNumberType;
        unsigned int m_uiCallingNumberingPlan;
        Fallible<unsigned int> m_Presentation;
        Fallible<unsigned int> m_Screening;
        std::string m_strCalledNumber;
        unsigned int m_uiCalledNumberType;
        unsigned int m_uiCalledNumberingPlan;
        bool m_bVoiceCall;
        IEVector m_vecIE;
        std::string m_strCallId;
        unsigned short m_usConnId;  // out: the kit's connection id
    };
    struct ConnectResponseParms {
        ConnectResponseParms() : m_usChanType(0), m_usConnId(s_usCONN_ID_INVALID) {}
        bool check() const;
        unsigned short m_usChanType;
        unsigned short m_usConnId;
    };
    struct ConnectAckRequestParms {
        ConnectAckRequestParms() : m_usChanType(0), m_usConnId(s_usCONN_ID_INVALID) {}
        bool check() const;
        unsigned short m_usChanType;
        unsigned short m_usConnId;
    };
    struct AlertingRequestParms {
        AlertingRequestParms() : m_usChanType(0), m_usConnId(s_usCONN_ID_INVALID) {}
        bool check() const;
        unsigned short m_usChanType;
        unsigned short m_usConnId;
        Fallible<unsigned char> m_PILocation;
        Fallible<unsigned char> m_PIDescription;
    };
    struct CallProceedingRequestParms {
        CallProceedingRequestParms() : m_usConnId(s_usCONN_ID_INVALID), m_usChanType(0) {}
        bool check() const;
        unsigned short m_usConnId;
        unsigned short m_usChanType;
    };
    struct ProgressRequestParms {
        ProgressRequestParms()
            : m_usConnId(s_usCONN_ID_INVALID), m_usChanType(0), m_ucLocation(0), m_ucDescription(0),
              m_ucCodingStandard(0) {}
        bool check() const;
        unsigned short m_usConnId;
        unsigned short m_usChanType;
        unsigned char m_ucLocation;
        unsigned char m_ucDescription;
        unsigned char m_ucCodingStandard;
    };
    struct DisconnectRequestParms {
        DisconnectRequestParms() : m_usConnId(s_usCONN_ID_INVALID), m_usChanType(0), m_ucCause(0) {}
        bool check() const;
        unsigned short m_usConnId;
        unsigned short m_usChanType;
        unsigned char m_ucCause;
        Fallible<unsigned char> m_PILocation;
        Fallible<unsigned char> m_PIDescription;
    };
    struct ReleaseRequestParms {
        ReleaseRequestParms() : m_usConnId(s_usCONN_ID_INVALID), m_usChanType(0), m_ucCause(0) {}
        // The connection id only: a release names its call by it.
        bool check() const;
        unsigned short m_usConnId;
        unsigned short m_usChanType;
        unsigned char m_ucCause;
    };
    struct StatusEnquiryRequestParms {
        StatusEnquiryRequestParms() : m_usChanType(0), m_usConnId(s_usCONN_ID_INVALID) {}
        bool check() const;
        unsigned short m_usChanType;
        unsigned short m_usConnId;
    };
    struct RestartRequestParms {
        RestartRequestParms() : m_usChanType(0) {}
        bool check() const;
        unsigned short m_usChanType;
    };
    struct EstablishL2RequestParms {
        EstablishL2RequestParms() : m_usChanType(0) {}
        bool check() const;
        unsigned short m_usChanType;
    };
    struct FacilityRequestParms {
        FacilityRequestParms() : m_usChanType(0), m_bVoiceCall(true), m_usConnId(s_usCONN_ID_INVALID) {}
        bool check() const;
        unsigned short m_usChanType;
        bool m_bVoiceCall;
        unsigned short m_usConnId;
        IEPtr m_pFacilityIE;
    };
    struct ChangeBChannelStateRequestParms {
        enum BChannelState { eIN_SERVICE = 0, eOUT_OF_SERVICE = 1, eMAINTENANCE = 2 };
        ChangeBChannelStateRequestParms() : m_eNewBChannelState(eIN_SERVICE), m_usChanType(0) {}
        bool check() const;
        BChannelState m_eNewBChannelState;
        unsigned short m_usChanType;
    };

    // ---- kit messages ----------------------------------------------------------
    // A request as the stack entry takes it: the layer-4 message and, when
    // the message carries one, its connection-parameter block (msg.data
    // points into this object, which therefore is neither copied nor moved).
    struct CeRequest {
        CeRequest();
        CeRequest(const CeRequest&) = delete;
        CeRequest& operator=(const CeRequest&) = delete;
        void attachBlock(unsigned short in_usLength);

        l4_ce_l3_msg msg;
        conn_parms block;
    };

    // Each fills out_request from the record and returns true, or raises
    // the failed rule's assertion and "in_Parms.check()" and returns false:
    // nothing may be sent then.  The connect and facility builders also
    // return false when the elements do not fit in the block.
    static bool buildConnectRequest(const ConnectRequestParms& inout_Parms, CeRequest& out_request);
    static bool buildConnectResponse(const ConnectResponseParms& in_Parms, CeRequest& out_request);
    static bool buildConnectAckRequest(const ConnectAckRequestParms& in_Parms, CeRequest& out_request);
    static bool buildAlertingRequest(const AlertingRequestParms& in_Parms, CeRequest& out_request);
    static bool buildCallProceedingRequest(const CallProceedingRequestParms& in_Parms, CeRequest& out_request);
    static bool buildProgressRequest(const ProgressRequestParms& in_Parms, CeRequest& out_request);
    static bool buildDisconnectRequest(const DisconnectRequestParms& in_Parms, CeRequest& out_request);
    static bool buildReleaseRequest(const ReleaseRequestParms& in_Parms, CeRequest& out_request);
    static bool buildStatusEnquiryRequest(const StatusEnquiryRequestParms& in_Parms, CeRequest& out_request);
    static bool buildRestartRequest(const RestartRequestParms& in_Parms, CeRequest& out_request);
    static bool buildEstablishL2Request(const EstablishL2RequestParms& in_Parms, CeRequest& out_request);
    static bool buildFacilityRequest(const FacilityRequestParms& in_Parms, CeRequest& out_request);
    static bool buildChangeBChannelStateRequest(const ChangeBChannelStateRequestParms& in_Parms,
                                                CeRequest& out_request);

    // ---- requests (facade) ----------------------------------------------------------
    // Each checks its record first: a failed check raises the rule's
    // assertion and returns false, and nothing is sent.
    bool connectRequest(ConnectRequestParms& inout_Parms);
    bool connectResponse(const ConnectResponseParms& in_Parms);
    bool connectAckRequest(const ConnectAckRequestParms& in_Parms);
    bool alertingRequest(const AlertingRequestParms& in_Parms);
    bool callProceedingRequest(const CallProceedingRequestParms& in_Parms);
    bool progressRequest(const ProgressRequestParms& in_Parms);
    bool disconnectRequest(const DisconnectRequestParms& in_Parms);
    bool releaseRequest(const ReleaseRequestParms& in_Parms);
    bool statusEnquiryRequest(const StatusEnquiryRequestParms& in_Parms);
    bool restartRequest(const RestartRequestParms& in_Parms);
    bool establishL2Request(const EstablishL2RequestParms& in_Parms);
    bool facilityRequest(FacilityRequestParms& in_Parms);
    bool changeBChannelStateRequest(const ChangeBChannelStateRequestParms& in_Parms);
    bool setChannelState(unsigned short in_usChanType, ChannelState in_eNewBChannelState);
    bool setChannelState(unsigned char in_ucInterface, unsigned char in_ucChannel, ChannelState in_eNewBChannelState);
    bool openChannel(unsigned short in_usChanType);
    bool openChannel(unsigned char in_ucInterface, unsigned char in_ucChannel);
    bool closeChannel(unsigned short in_usChanType, bool in_bClose);
    bool closeChannel(unsigned char in_ucInterface, unsigned char in_ucChannel, bool in_bClose);
    bool stopInterface(unsigned char in_ucInterface);
    bool resumeInterface(unsigned char in_ucInterface);

    // ---- the 10 ms tick of the kit's timers -----------------------------------------
    class TickTaskRunnable : public virtual JRunnable, public JRunnableImpl {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("ZurediduStack::TickTaskRunnable")
        TickTaskRunnable() : m_bStop(false) {}
        bool terminate() override;
        const char* getName() const override { return "ZurediduStack::TickTaskRunnable"; }

    protected:
        void* run_i() override;

    private:
        std::atomic<bool> m_bStop;
    };
    class TickTask : public virtual ManageableTask, public JThread {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("ZurediduStack::TickTask")
        TickTask();
    };

private:
    ZurediduStack(const ZurediduStack&) = delete;
    ZurediduStack& operator=(const ZurediduStack&) = delete;

    // Sends N_STAT_RQ 17 with the block for stack interface in_ucInterface.
    bool sendCupParms(unsigned char in_ucInterface, ZurediduCupParms& in_parms);
    bool sendStatRq(unsigned short in_usChanType, unsigned char in_ucCommand, unsigned char in_ucValue);
    bool sendRequest(CeRequest& io_request);

    ZurediduStackEventQ m_eventQ;
    CountedObjPtr<TickTask, TSReferenceCount> m_pTickTask;
    TSHandle<Pstn::Config> m_hPSTNConfig;
    TSHandle<Pstn::IsdnConfig> m_hIsdnConfig;
    TSHandle<Pstn::AnalogCallControlConfig> m_hAnalogConfig;
    std::map<unsigned int, unsigned char> m_mapVgwZurediduIds;
    std::map<unsigned char, unsigned int> m_mapZurediduVgwIds;
    // Set between a successful start() and stop().
    std::atomic<bool> m_bStarted;

    static std::vector<LimitedObjPtr<const Pstn::IsdnCommonConfig>> s_vecIsdnGroupConfig;
};

} // namespace Telvaro

#endif
