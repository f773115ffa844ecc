// The stack facade's request side: the request records through which the
// daemon (and an outside gateway program) asks for call-control actions, the
// rules each record is checked against, and the kit layer-4 messages built
// from them.
#ifndef STACK_ZURED_STACK_H
#define STACK_ZURED_STACK_H

#include <isdnkit/zkit.h>

#include <pstn/IsdnMessage.h>
#include <telvaro/Assertion.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/ReferenceCount.h>

#include <string>
#include <vector>

namespace Telvaro {

class ZurediduStack {
public:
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
        // Channel type, then the information elements: every element must
        // be of the codeset in force at its place (0 until a shift), and
        // every shift must be a locking shift up to codeset 6 or 7.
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
};

} // namespace Telvaro

#endif
