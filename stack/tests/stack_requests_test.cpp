// Request records of the stack facade: their checks and the kit messages.
#include <ZurediduStack.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Telvaro;
typedef ZurediduStack ZS;

namespace {

const char* const STACK_LOGGER = "voxmantle.pstn.zuredidu.ZurediduStack";

// Builds a shared information element from codeset, identifier and contents; empty contents go in
// as a null pointer with zero length, so elements such as the shift octets 0x96 and 0x97 carry no
// contents.
ZS::IEPtr ie(unsigned int in_uiCodeset, unsigned char in_ucId, const std::vector<unsigned char>& in_vecContents = {}) {
    return ZS::IEPtr(new PSTN::ISDN::PSTNISDNInformationElementBaseImpl(
        in_uiCodeset, in_ucId, in_vecContents.empty() ? nullptr : in_vecContents.data(), in_vecContents.size()));
}

// Copies in_uiLen octets of the block's variable area from offset in_uiOff, so the test can
// compare an area by the offset and length the builder wrote into the block; nothing here checks
// the range.
std::vector<unsigned char> varData(const ZS::CeRequest& in_request, unsigned int in_uiOff, unsigned int in_uiLen) {
    return std::vector<unsigned char>(in_request.block.var_data + in_uiOff,
                                      in_request.block.var_data + in_uiOff + in_uiLen);
}

// Compares the message byte for byte with a zero-filled one; the refusal tests use it to show that
// a refused build leaves no field of the kit message set.
bool isZero(const l4_ce_l3_msg& in_msg) {
    l4_ce_l3_msg zero;
    std::memset(&zero, 0, sizeof(zero));
    return std::memcmp(&zero, &in_msg, sizeof(zero)) == 0;
}

} // namespace

// The cases agree with a channel type whose two octets are each at most 0x1F: 0x1F1F passes, while
// 0x2000, 0x0020 and 0x00FF fail. Connection ids pass up to 992, and the invalid marker fails.
// toChanType puts its first argument in the high octet and its second in the low one, so 3 and
// 0x17 give 0x0317.
TEST(StackRequestCheckTest, ChannelTypeAndConnectionIdRanges) {
    EXPECT_TRUE(ZS::checkChanType(0x1F1F));
    EXPECT_TRUE(ZS::checkChanType(0x0000));
    EXPECT_FALSE(ZS::checkChanType(0x2000));
    EXPECT_FALSE(ZS::checkChanType(0x0020));
    EXPECT_FALSE(ZS::checkChanType(0x00FF));
    EXPECT_TRUE(ZS::checkConnId(992));
    EXPECT_FALSE(ZS::checkConnId(993));
    EXPECT_FALSE(ZS::checkConnId(ZS::s_usCONN_ID_INVALID));
    EXPECT_EQ(0x0317, ZS::toChanType(3, 0x17));
}

// Every record operation refuses a record that fails its rules: the rule's
// assertion, then the operation's, and no message is built.
TEST(StackRequestCheckTest, EveryRequestRefusesWhatItsRulesRuleOut) {
    // BAD_CHAN fails on its high octet 0x20, and BAD_ID is one above the largest accepted id, 992.
    const unsigned short GOOD_CHAN = 0x0105, BAD_CHAN = 0x2001, GOOD_ID = 992, BAD_ID = 993;
    struct Case {
        const char* what;
        std::function<bool(ZS::CeRequest&)> build;
        // Text that must appear inside "Assertion failed (...)" in the captured log; a null rule
        // means the build must succeed instead.
        const char* rule;  // null: accepted
    };
    auto connect = [](unsigned short in_usChan) {
        ZS::ConnectRequestParms p;
        p.m_usChanType = in_usChan;
        return p;
    };
    // A generic lambda that takes the parameter record by value and sets both the channel type and
    // the connection id, so one helper serves every record with both fields.
    auto two = [](auto in_parms, unsigned short in_usChan, unsigned short in_usId) {
        in_parms.m_usChanType = in_usChan;
        in_parms.m_usConnId = in_usId;
        return in_parms;
    };
    // Like two, but for records that have only a channel type to set.
    auto one = [](auto in_parms, unsigned short in_usChan) {
        in_parms.m_usChanType = in_usChan;
        return in_parms;
    };
    const char* CHAN = "checkChanType(m_usChanType)";
    const char* ID = "checkConnId(m_usConnId)";
    std::vector<Case> cases = {
        {"connect, bad channel", [&](ZS::CeRequest& r) { return ZS::buildConnectRequest(connect(BAD_CHAN), r); }, CHAN},
        {"connect response, bad id",
         [&](ZS::CeRequest& r) { return ZS::buildConnectResponse(two(ZS::ConnectResponseParms(), GOOD_CHAN, BAD_ID), r); }, ID},
        {"connect response, bad channel",
         [&](ZS::CeRequest& r) { return ZS::buildConnectResponse(two(ZS::ConnectResponseParms(), BAD_CHAN, GOOD_ID), r); }, CHAN},
        {"connect ack, bad id",
         [&](ZS::CeRequest& r) { return ZS::buildConnectAckRequest(two(ZS::ConnectAckRequestParms(), GOOD_CHAN, 0xFFFF), r); }, ID},
        {"connect ack, bad channel",
         [&](ZS::CeRequest& r) { return ZS::buildConnectAckRequest(two(ZS::ConnectAckRequestParms(), BAD_CHAN, GOOD_ID), r); }, CHAN},
        {"alerting, bad id",
         [&](ZS::CeRequest& r) { return ZS::buildAlertingRequest(two(ZS::AlertingRequestParms(), GOOD_CHAN, BAD_ID), r); }, ID},
        {"call proceeding, bad channel",
         [&](ZS::CeRequest& r) { return ZS::buildCallProceedingRequest(two(ZS::CallProceedingRequestParms(), 0x0020, GOOD_ID), r); }, CHAN},
        {"progress, bad id",
         [&](ZS::CeRequest& r) { return ZS::buildProgressRequest(two(ZS::ProgressRequestParms(), GOOD_CHAN, BAD_ID), r); }, ID},
        {"disconnect, bad id",
         [&](ZS::CeRequest& r) { return ZS::buildDisconnectRequest(two(ZS::DisconnectRequestParms(), GOOD_CHAN, BAD_ID), r); }, ID},
        {"release, bad id",
         [&](ZS::CeRequest& r) { return ZS::buildReleaseRequest(two(ZS::ReleaseRequestParms(), GOOD_CHAN, BAD_ID), r); }, ID},
        {"release, bad channel but good id (named by its id)",
         [&](ZS::CeRequest& r) { return ZS::buildReleaseRequest(two(ZS::ReleaseRequestParms(), BAD_CHAN, GOOD_ID), r); }, nullptr},
        {"status enquiry, bad id",
         [&](ZS::CeRequest& r) { return ZS::buildStatusEnquiryRequest(two(ZS::StatusEnquiryRequestParms(), GOOD_CHAN, BAD_ID), r); }, ID},
        {"status enquiry, bad channel",
         [&](ZS::CeRequest& r) { return ZS::buildStatusEnquiryRequest(two(ZS::StatusEnquiryRequestParms(), BAD_CHAN, GOOD_ID), r); }, CHAN},
        {"restart, bad channel",
         [&](ZS::CeRequest& r) { return ZS::buildRestartRequest(one(ZS::RestartRequestParms(), BAD_CHAN), r); }, CHAN},
        {"establish L2, bad channel",
         [&](ZS::CeRequest& r) { return ZS::buildEstablishL2Request(one(ZS::EstablishL2RequestParms(), BAD_CHAN), r); }, CHAN},
        {"facility, bad channel",
         [&](ZS::CeRequest& r) { return ZS::buildFacilityRequest(one(ZS::FacilityRequestParms(), BAD_CHAN), r); }, CHAN},
        {"B-channel state, bad channel",
         [&](ZS::CeRequest& r) { return ZS::buildChangeBChannelStateRequest(one(ZS::ChangeBChannelStateRequestParms(), BAD_CHAN), r); }, CHAN},
        {"B-channel state, unknown state",
         [&](ZS::CeRequest& r) {
             ZS::ChangeBChannelStateRequestParms p;
             p.m_usChanType = GOOD_CHAN;
             // 3 is cast into the enum as a state the test expects to be none of the three that
             // the rule below names.
             p.m_eNewBChannelState = static_cast<ZS::ChangeBChannelStateRequestParms::BChannelState>(3);
             return ZS::buildChangeBChannelStateRequest(p, r);
         },
         "m_eNewBChannelState == eOUT_OF_SERVICE || m_eNewBChannelState == eIN_SERVICE || m_eNewBChannelState == "
         "eMAINTENANCE"},
    };
    // Two cases do not use the BAD_* pair. The connect ack uses 0xFFFF as its id and the call
    // proceeding uses channel 0x0020. Release with a bad channel but a good id is the only case
    // that builds.
    for (const Case& c : cases) {
        // A fresh capture per case keeps one case's log lines from satisfying the next case's
        // checks.
        Telvaro::Test::LogCapture capture;
        ZS::CeRequest request;
        const bool bBuilt = c.build(request);
        if (c.rule == nullptr) {
            EXPECT_TRUE(bBuilt) << c.what;
            continue;
        }
        EXPECT_FALSE(bBuilt) << c.what;
        EXPECT_TRUE(isZero(request.msg)) << c.what;
        // Three log lines are expected for each refusal: the failed rule, the failed check()
        // assertion of the build operation, and an error containing "refused" from the stack
        // logger.
        EXPECT_TRUE(capture.contains("", std::string("Assertion failed (") + c.rule + ")")) << c.what << capture.dump();
        EXPECT_TRUE(capture.contains("", "check())")) << c.what;
        EXPECT_TRUE(capture.contains(STACK_LOGGER, "refused", ERROR_LOG_LEVEL)) << c.what;
    }
}

// The refused lists show the order a connect needs. Elements go in codesets 0, 6 and 7 in that
// order, and codeset 5 is refused. A shift may only be the locking 0x96 or 0x97 and must move
// forward to a new codeset. An element after a shift must belong to the codeset shifted to. A null
// element is refused as well.
TEST(StackRequestCheckTest, ConnectRefusesInformationElementsOutOfCodesetOrder) {
    struct Case {
        const char* what;
        ZS::IEVector ies;
    } cases[] = {
        {"codeset 0 element after a codeset 6 element", {ie(6, 0x28, {0x41}), ie(0, 0x1C, {1})}},
        {"codeset 6 element after a codeset 7 element", {ie(7, 0x01, {1}), ie(6, 0x28, {0x41})}},
        {"codeset 5 element", {ie(0, 0x1C, {1}), ie(5, 0x28, {0x41})}},
        {"shift down from 7 to 6", {ie(0, 0x97), ie(7, 0x01, {1}), ie(0, 0x96), ie(6, 0x28, {0x41})}},
        {"codeset 0 element after the shift to 6", {ie(0, 0x96), ie(0, 0x1C, {1})}},
        {"non-locking shift", {ie(0, 0x9E), ie(6, 0x28, {0x41})}},
        {"shift to codeset 5", {ie(0, 0x95), ie(5, 0x28, {0x41})}},
        {"shift to the codeset in force", {ie(0, 0x90), ie(0, 0x1C, {1})}},
        {"missing element", {ZS::IEPtr()}},
    };
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        ZS::ConnectRequestParms parms;
        parms.m_usChanType = 0x0001;
        parms.m_vecIE = c.ies;
        // check() alone already fails, and buildConnectRequest then logs which element broke the
        // order, asserts on check() and leaves the message zero.
        EXPECT_FALSE(parms.check()) << c.what;
        ZS::CeRequest request;
        EXPECT_FALSE(ZS::buildConnectRequest(parms, request)) << c.what;
        EXPECT_TRUE(isZero(request.msg)) << c.what;
        EXPECT_TRUE(capture.contains(STACK_LOGGER, "Connect request refused: information element #", ERROR_LOG_LEVEL))
            << c.what;
        EXPECT_TRUE(capture.contains("", "Assertion failed (inout_Parms.check())")) << c.what;
    }
}

// In the first list both shifts are written out, in the second neither is, and in the third only
// 0x96 is. The builder adds each missing locking shift in front of the codeset 6 and codeset 7
// areas.
TEST(StackRequestBuildTest, ConnectPutsTheLockingShiftsThatTheListLeavesOut) {
    // The same elements with the shifts in the list, without them, and with
    // one of the two: the same block.
    const std::vector<ZS::IEVector> lists = {
        {ie(0, 0x1C, {1, 2}), ie(0, 0x96), ie(6, 0x28, {0x41}), ie(6, 0x74, {0x21, 0x80, '9'}), ie(0, 0x97),
         ie(7, 0x01, {9})},
        {ie(0, 0x1C, {1, 2}), ie(6, 0x28, {0x41}), ie(6, 0x74, {0x21, 0x80, '9'}), ie(7, 0x01, {9})},
        {ie(0, 0x1C, {1, 2}), ie(0, 0x96), ie(6, 0x28, {0x41}), ie(6, 0x74, {0x21, 0x80, '9'}), ie(7, 0x01, {9})},
    };
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        Telvaro::Test::LogCapture capture;
        ZS::ConnectRequestParms parms;
        parms.m_usChanType = 0x0001;
        parms.m_strCalledNumber = "7";
        parms.m_vecIE = lists[i];
        EXPECT_TRUE(parms.check()) << capture.dump();
        ZS::CeRequest request;
        ASSERT_TRUE(ZS::buildConnectRequest(parms, request));
        const conn_parms& b = request.block;
        // Worked offsets: called number "7" takes 2 octets (number octet plus digit), so codeset 0
        // starts at 2. That area has 6 octets (2-octet pair plus 4-octet element), so codeset 6
        // starts at 8. The 9 octets of codeset 6 put codeset 7 at 17, and its 4 octets end the
        // variable data at 21.
        EXPECT_EQ(2, b.cs0_off);
        EXPECT_EQ((std::vector<unsigned char>{0x1C, 0xFF, 0x1C, 2, 1, 2}), varData(request, b.cs0_off, b.cs0_len));
        EXPECT_EQ(8, b.cs6_off);
        EXPECT_EQ((std::vector<unsigned char>{0x96, 0x28, 1, 0x41, 0x74, 3, 0x21, 0x80, '9'}),
                  varData(request, b.cs6_off, b.cs6_len));
        EXPECT_EQ(17, b.cs7_off);
        EXPECT_EQ((std::vector<unsigned char>{0x97, 0x01, 1, 9}), varData(request, b.cs7_off, b.cs7_len));
        // 74 is what data_len counts for the block with an empty variable area, as the bare
        // facility request shows; the 21 variable octets come on top.
        EXPECT_EQ(74 + 21, request.msg.data_len);
    }
    // Only codeset 6 elements: the codeset 0 area is empty, codeset 6 starts
    // with its shift.
    ZS::ConnectRequestParms parms;
    parms.m_usChanType = 0x0001;
    // Only codeset 6 elements: no codeset 0 octets are written, not even the identifier pair, and
    // codeset 6 still gets its added shift.
    parms.m_vecIE = {ie(6, 0x28, {0x41})};
    ZS::CeRequest request;
    ASSERT_TRUE(ZS::buildConnectRequest(parms, request));
    EXPECT_EQ(0, request.block.cs0_len);
    EXPECT_EQ((std::vector<unsigned char>{0x96, 0x28, 1, 0x41}),
              varData(request, request.block.cs6_off, request.block.cs6_len));
}

// Even with no numbers set, the called area holds its one number octet, while the calling area
// stays empty. The message's data points at the request's own block, and connect uses primitive 0.
TEST(StackRequestBuildTest, ConnectWithEmptyNumbers) {
    ZS::ConnectRequestParms parms;
    parms.m_usChanType = 0x0203;
    ZS::CeRequest request;
    ASSERT_TRUE(ZS::buildConnectRequest(parms, request));
    EXPECT_EQ(0, request.msg.primitive);
    EXPECT_EQ(0x0203, request.msg.lci_chantype);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&request.block), request.msg.data);
    EXPECT_EQ(74 + 1, request.msg.data_len);
    EXPECT_EQ(0, request.block.calling_len);
    EXPECT_EQ(1, request.block.called_len);
    EXPECT_EQ(0, request.block.called_off);
    EXPECT_EQ(0xA1, request.block.var_data[0]); // type 2, plan 1, extension bit
    EXPECT_EQ(1, request.block.call_kind);
    EXPECT_EQ(0x0203, request.block.chantype);
    EXPECT_EQ(0, request.block.telvaro_call_id_len);
}

TEST(StackRequestBuildTest, ConnectNumbersCodesetAreasAndCallId) {
    ZS::ConnectRequestParms parms;
    parms.m_usChanType = 0x0001;
    parms.m_strCallingNumber = "5501";
    // Presentation 1 and screening 3 show up in the second calling octet as 0xA3, which is 0x80 |
    // 1<<5 | 3.
    parms.m_Presentation = 1u;
    parms.m_Screening = 3u;
    parms.m_strCalledNumber = "7000";
    // With the layout of the existing 0xA1 comment, type 4 and plan 9 give a called octet of 0x80
    // | 4<<4 | 9 = 0xC9.
    parms.m_uiCalledNumberType = 4;
    parms.m_uiCalledNumberingPlan = 9;
    parms.m_vecIE = {ie(0, 0x1C, {1, 2, 3, 4, 5}), ie(0, 0x96), ie(6, 0x28, {0x41}), ie(6, 0x29, {0x42, 0x43}),
                     ie(0, 0x97), ie(7, 0x01, {9})};
    parms.m_strCallId = "0123456789";
    ZS::CeRequest request;
    ASSERT_TRUE(ZS::buildConnectRequest(parms, request));
    const conn_parms& b = request.block;

    // Calling area of 6 octets: 2 octets then the 4 digits. The called area follows at 6 and holds
    // 1 octet plus 4 digits, so codeset 0 starts at 11.
    EXPECT_EQ(6, b.calling_len);
    EXPECT_EQ((std::vector<unsigned char>{0x21, 0xA3, '5', '5', '0', '1'}), varData(request, 0, 6));
    EXPECT_EQ(6, b.called_off);
    EXPECT_EQ(5, b.called_len);
    EXPECT_EQ((std::vector<unsigned char>{0xC9, '7', '0', '0', '0'}), varData(request, 6, 5));

    // Codeset 0: the (identifier, 0xFF) pair, then the element.
    EXPECT_EQ(11, b.cs0_off);
    // Each step below adds the previous area's length: 11 + 9 = 20 for codeset 6, 20 + 8 = 28 for
    // codeset 7, and 28 + 4 = 32 for the call id.
    EXPECT_EQ(2 + 7, b.cs0_len);
    EXPECT_EQ((std::vector<unsigned char>{0x1C, 0xFF, 0x1C, 5, 1, 2, 3, 4, 5}), varData(request, 11, 9));
    // Codeset 6 from its shift octet on, codeset 7 likewise.
    EXPECT_EQ(20, b.cs6_off);
    EXPECT_EQ((std::vector<unsigned char>{0x96, 0x28, 1, 0x41, 0x29, 2, 0x42, 0x43}), varData(request, 20, b.cs6_len));
    EXPECT_EQ(28, b.cs7_off);
    EXPECT_EQ((std::vector<unsigned char>{0x97, 0x01, 1, 9}), varData(request, 28, b.cs7_len));

    // The call id is stored with its terminating zero, so 10 characters take 11 octets.
    // EXPECT_STREQ reads up to that zero, and data_len ends at 32 + 11.
    EXPECT_EQ(11, b.telvaro_call_id_len);
    EXPECT_EQ(32, b.telvaro_call_id_off);
    EXPECT_STREQ("0123456789", reinterpret_cast<const char*>(&b.var_data[32]));
    EXPECT_EQ(74 + 32 + 11, request.msg.data_len);
}

// Each build here is refused by size alone: a 180-octet element, a 183-character call id, a
// 200-digit called number and a 183-octet facility element. Only the first also checks the log
// text.
TEST(StackRequestBuildTest, OversizedContentsAreNotSent) {
    Telvaro::Test::LogCapture capture;
    ZS::ConnectRequestParms parms;
    parms.m_usChanType = 0x0001;
    parms.m_vecIE = {ie(0, 0x7E, std::vector<unsigned char>(180, 0x55))};
    ZS::CeRequest request;
    EXPECT_FALSE(ZS::buildConnectRequest(parms, request));
    EXPECT_TRUE(capture.contains(STACK_LOGGER, "Total size of custom information element is too large",
                                 ERROR_LOG_LEVEL));

    ZS::ConnectRequestParms longId;
    longId.m_strCallId = std::string(183, 'c');
    ZS::CeRequest request2;
    EXPECT_FALSE(ZS::buildConnectRequest(longId, request2));
    ZS::ConnectRequestParms longNumber;
    longNumber.m_strCalledNumber = std::string(200, '1');
    ZS::CeRequest request3;
    EXPECT_FALSE(ZS::buildConnectRequest(longNumber, request3));

    ZS::FacilityRequestParms facility;
    facility.m_pFacilityIE = ie(0, 0x1C, std::vector<unsigned char>(183, 1));
    ZS::CeRequest request4;
    EXPECT_FALSE(ZS::buildFacilityRequest(facility, request4));
}

TEST(StackRequestBuildTest, ProgressIndicatorOfAlertingAndDisconnect) {
    ZS::AlertingRequestParms alerting;
    alerting.m_usChanType = 0x0102;
    alerting.m_usConnId = 7;
    alerting.m_PILocation = static_cast<unsigned char>(2);
    alerting.m_PIDescription = static_cast<unsigned char>(8);
    ZS::CeRequest request;
    ASSERT_TRUE(ZS::buildAlertingRequest(alerting, request));
    // Alerting uses primitive 50 and carries the connection id in lci. Its data_len of 80 is 74
    // plus the 6 octets of codeset 0.
    EXPECT_EQ(50, request.msg.primitive);
    EXPECT_EQ(7, request.msg.lci);
    EXPECT_EQ(80, request.msg.data_len);
    EXPECT_EQ(6, request.block.cs0_len);
    // The progress indicator gets the same (identifier, 0xFF) pair as connect's codeset 0 area,
    // then length 2 and location 2 and description 8, each with 0x80 added.
    EXPECT_EQ((std::vector<unsigned char>{0x1E, 0xFF, 0x1E, 2, 0x82, 0x88}), varData(request, 0, 6));

    Telvaro::Test::LogCapture capture;
    ZS::DisconnectRequestParms disc;
    disc.m_usChanType = 0x0102;
    disc.m_usConnId = 7;
    disc.m_ucCause = 16;
    // Only the location is set. The assertion that both parts are valid fails and a warning is
    // logged, and the disconnect goes out with no data at all while the cause travels in cause[0].
    disc.m_PILocation = static_cast<unsigned char>(2);
    ZS::CeRequest request2;
    ASSERT_TRUE(ZS::buildDisconnectRequest(disc, request2));
    EXPECT_EQ(2, request2.msg.primitive);
    EXPECT_EQ(16, request2.msg.cause[0]);
    EXPECT_EQ(0, request2.msg.data_len);
    EXPECT_EQ(nullptr, request2.msg.data);
    EXPECT_TRUE(capture.contains(STACK_LOGGER, "to the DISCONNECT  message. The message will be sent without",
                                 WARN_LOG_LEVEL));
    EXPECT_TRUE(capture.contains("", "in_Parms.m_PILocation.valid() && in_Parms.m_PIDescription.valid()"));
}

TEST(StackRequestBuildTest, MessagesOfTheOtherRequests) {
    ZS::CeRequest progress;
    ZS::ProgressRequestParms p;
    p.m_usChanType = 0x0001;
    p.m_usConnId = 3;
    p.m_ucDescription = 8;
    p.m_ucLocation = 2;
    p.m_ucCodingStandard = 3;
    ASSERT_TRUE(ZS::buildProgressRequest(p, progress));
    // Progress carries no block: description in cause[0], location in cause[1] and coding standard
    // in parm, with primitive 58.
    EXPECT_EQ(58, progress.msg.primitive);
    EXPECT_EQ(8, progress.msg.cause[0]);
    EXPECT_EQ(2, progress.msg.cause[1]);
    EXPECT_EQ(3, progress.msg.parm);

    ZS::CeRequest restart;
    ZS::RestartRequestParms r;
    r.m_usChanType = 0x0311;
    ASSERT_TRUE(ZS::buildRestartRequest(r, restart));
    // Restart, primitive 51, puts the low octet of the channel type, 0x11 of 0x0311, in cause[0].
    EXPECT_EQ(51, restart.msg.primitive);
    EXPECT_EQ(0x11, restart.msg.cause[0]);

    struct StateCase {
        ZS::ChangeBChannelStateRequestParms::BChannelState state;
        unsigned char sub;
    } states[] = {{ZS::ChangeBChannelStateRequestParms::eIN_SERVICE, 16},
                  {ZS::ChangeBChannelStateRequestParms::eOUT_OF_SERVICE, 15},
                  {ZS::ChangeBChannelStateRequestParms::eMAINTENANCE, 176}};
    // Each B-channel state maps to its own cause[0] value under primitive 7, and cause[1] is 5 in
    // every case.
    for (const StateCase& s : states) {
        ZS::ChangeBChannelStateRequestParms b;
        b.m_usChanType = 0x0105;
        b.m_eNewBChannelState = s.state;
        ZS::CeRequest req;
        ASSERT_TRUE(ZS::buildChangeBChannelStateRequest(b, req));
        EXPECT_EQ(7, req.msg.primitive);
        EXPECT_EQ(s.sub, req.msg.cause[0]);
        EXPECT_EQ(5, req.msg.cause[1]);
    }

    ZS::CeRequest facility;
    ZS::FacilityRequestParms f;
    f.m_usChanType = 0x0102;
    f.m_usConnId = 9;
    ASSERT_TRUE(ZS::buildFacilityRequest(f, facility));
    EXPECT_EQ(66, facility.msg.primitive);
    // A facility with no element sends just the 74-octet block. With one, the element is written
    // as identifier, length and contents with no 0xFF pair, so 2 contents give 4 octets.
    EXPECT_EQ(74, facility.msg.data_len);
    EXPECT_EQ(0, facility.block.cs0_len);
    EXPECT_EQ(0x0102, facility.block.chantype);
    f.m_pFacilityIE = ie(0, 0x1C, {0x91, 0xA1});
    ZS::CeRequest facility2;
    ASSERT_TRUE(ZS::buildFacilityRequest(f, facility2));
    EXPECT_EQ(74 + 4, facility2.msg.data_len);
    EXPECT_EQ((std::vector<unsigned char>{0x1C, 2, 0x91, 0xA1}), varData(facility2, 0, 4));
}
