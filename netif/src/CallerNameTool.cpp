/*
 * Reads and writes a caller's name carried in ISDN information elements. decode dispatches on the
 * element ID. A display element's octets are taken as the name. A facility element is parsed as
 * one header octet, up to three BER-encoded header parts and a ROS operation whose invoke argument
 * holds the name. Every BER decode first goes through berElementSize, which checks the element's
 * framing and bounds the octets handed to the asn1c decoder, and each decoded structure is freed
 * by a DecodedGuard. encode builds the reverse through a callback that appends DER output to a
 * byte vector: the header octet, an InterpretationComponent, then a ROS invoke carrying the name.
 */
#include "CallerNameTool.h"

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <ArgumentTagType.h>
#include <InterpretationComponent.h>
#include <NetworkFacilityExtension.h>
#include <NetworkProtocolProfile.h>
#include <ROS.h>

#include <cstring>
#include <sstream>

// Every log message and failed check in this file goes to this logger.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.isdn.callerNameTool")

namespace Telvaro {

// Placeholder put in the output before any parsing, so it is what callers get when a retrieval
// fails or when the facility element only announces that name information follows.
const char* const KorvaniISDNCallerNameTool::s_szUNKNOWN_NAME = "unknown-caller-name";

namespace {

// Element IDs that decode dispatches on; the third value must be the first octet of every facility
// element, and encode writes it first.
const unsigned char s_ucFACILITY_ID = 0x1C;
const unsigned char s_ucDISPLAY_ID = 0x28;
const unsigned char s_ucNETWORKING_EXTENSIONS = 0x80u + 0x1F;

// The BER decoder recurses once per nested constructed value; a bound on
// its stack keeps a deeply nested element from exhausting the thread's.
const size_t s_szMAX_DECODER_STACK = 32 * 1024;

// A failed check is an assertion failure (logged); the caller returns false.
bool checked(bool in_bCondition, const char* in_szText, int in_iLine) {
    if (!in_bCondition) Assertion(false, in_szText, *fileScopeLogger(), __FILE__, in_iLine);
    return in_bCondition;
}

// Renders an element through its own write method, only for log messages.
std::string ieText(const PSTN::ISDN::IE& in_IE) {
    std::ostringstream os;
    in_IE.write(os);
    return os.str();
}

// Frees a decoded structure of type in_pType when it goes out of scope.
class DecodedGuard {
public:
    // Keeps the address of the caller's pointer rather than its value, so it frees whatever the
    // decoder stored there by the time the scope ends, whether the decode succeeded or not, and
    // does nothing if the pointer stayed null.
    DecodedGuard(asn_TYPE_descriptor_t* in_pType, void** io_ppStruct) : m_pType(in_pType), m_ppStruct(io_ppStruct) {}
    ~DecodedGuard() {
        if (*m_ppStruct) ASN_STRUCT_FREE(*m_pType, *m_ppStruct);
    }
    // Copies are deleted so each decoded structure is freed exactly once.
    DecodedGuard(const DecodedGuard&) = delete;
    DecodedGuard& operator=(const DecodedGuard&) = delete;

private:
    asn_TYPE_descriptor_t* m_pType;
    void** m_ppStruct;
};

// Octets of the BER element (tag, length, contents, end-of-contents) at
// in_p, or 0 when its framing is malformed: a length past the octets there,
// a primitive element with the indefinite length, a constructed one whose
// parts do not fill it exactly or that lacks its end-of-contents, more than
// 32 nested levels.  The generated decoder gets only well-framed elements:
// asn1c 0.9.28's run time loops for ever on some malformed ones (a
// primitive INTEGER with the indefinite length inside the invoke's
// linkedId, found by fuzzing).
size_t berElementSize(const unsigned char* in_p, size_t in_szSize, int in_iDepth) {
    // Two octets, a tag and a length, is the shortest element; the depth cap is checked before
    // anything is read.
    if (in_iDepth > 32 || in_szSize < 2) return 0;
    size_t i = 0;
    const unsigned char ucTag = in_p[i++];
    const bool bConstructed = (ucTag & 0x20) != 0;
    // A low tag field of all ones is BER's high-tag-number form: the tag goes on in further octets
    // while bit 8 is set, here at most four of them.
    if ((ucTag & 0x1F) == 0x1F) {
        int iOctets = 0;
        do {
            if (i >= in_szSize || ++iOctets > 4) return 0;
        } while (in_p[i++] & 0x80);
    }
    if (i >= in_szSize) return 0;
    const unsigned char ucLength = in_p[i++];
    // 0x80 is BER's indefinite length: parts are read one after another until two zero octets,
    // which count in the size. Example: 30 80 02 01 05 00 00 has one 3-octet part, then
    // end-of-contents at offset 5, giving 7.
    if (ucLength == 0x80) {
        if (!bConstructed) return 0;
        for (;;) {
            if (i + 2 <= in_szSize && in_p[i] == 0 && in_p[i + 1] == 0) return i + 2;
            const size_t szPart = berElementSize(in_p + i, in_szSize - i, in_iDepth + 1);
            if (szPart == 0) return 0;
            i += szPart;
        }
    }
    size_t szLength = ucLength;
    // Long form: the low seven bits count the big-endian length octets that follow, at most four.
    // Example: 81 C8 means one length octet, so the length is 200.
    if (ucLength & 0x80) {
        const size_t szOctets = ucLength & 0x7F;
        if (szOctets > 4 || i + szOctets > in_szSize) return 0;
        szLength = 0;
        for (size_t k = 0; k < szOctets; ++k) szLength = szLength << 8 | in_p[i++];
    }
    // Written as a subtraction because i never exceeds in_szSize at this point, so the comparison
    // cannot wrap.
    if (szLength > in_szSize - i) return 0;
    // Each recursive call sees only what is left of the contents, so every part must end exactly
    // at their end. Example: 30 03 02 01 05 holds one 3-octet part, so the result is 2 + 3 = 5.
    if (bConstructed) {
        for (size_t j = 0; j < szLength;) {
            const size_t szPart = berElementSize(in_p + i + j, szLength - j, in_iDepth + 1);
            if (szPart == 0) return 0;
            j += szPart;
        }
    }
    return i + szLength;
}

asn_dec_rval_t berDecode(asn_TYPE_descriptor_t* in_pType, void** io_ppStruct, const unsigned char* in_pData,
                         size_t in_szLength) {
    // Octets after the first element never reach ber_decode, so rv.consumed is at most the
    // element's size and callers can advance their offset by it.
    const size_t szElement = berElementSize(in_pData, in_szLength, 0);
    // Bad framing is reported like a decoder failure that consumed nothing, so callers need no
    // separate path.
    if (szElement == 0) {
        asn_dec_rval_t rv;
        rv.code = RC_FAIL;
        rv.consumed = 0;
        return rv;
    }
    asn_codec_ctx_t ctx;
    ctx.max_stack_size = s_szMAX_DECODER_STACK;
    return ber_decode(&ctx, in_pType, io_ppStruct, in_pData, szElement);
}

} // namespace

// Only facility and display elements are handled; any other element is logged in full and rejected
// with out_strName left untouched.
bool KorvaniISDNCallerNameTool::decode(const PSTN::ISDN::IE& in_IE, std::string& out_strName) {
    switch (in_IE.getID()) {
    case s_ucFACILITY_ID:
        return retrieveNameFromFacilityIE(in_IE, out_strName);
    case s_ucDISPLAY_ID:
        return retrieveNameFromDisplayIE(in_IE, out_strName);
    default:
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Cannot retrieve Caller Name from information element of type " << std::endl
                                                                                          << ieText(in_IE));
        return false;
    }
}

// The placeholder is set first, so a failed ID check returns with it. Otherwise the element's
// octets become the name by length, embedded zero octets included, and an element without data
// gives an empty name.
bool KorvaniISDNCallerNameTool::retrieveNameFromDisplayIE(const PSTN::ISDN::IE& in_IE, std::string& out_strName) {
    out_strName = s_szUNKNOWN_NAME;
    if (!checked(in_IE.getID() == s_ucDISPLAY_ID, "in_IE.getID() == 0x28", __LINE__))
        return false;
    const unsigned char* pData = in_IE.getData();
    const unsigned long ulLength = in_IE.getLength();
    if (pData == nullptr || ulLength == 0) out_strName.clear();
    else out_strName.assign(reinterpret_cast<const char*>(pData), ulLength);
    return true;
}

bool KorvaniISDNCallerNameTool::retrieveNameFromFacilityIE(const PSTN::ISDN::IE& in_IE, std::string& out_strName) {
    out_strName = s_szUNKNOWN_NAME;
    if (!checked(in_IE.getID() == s_ucFACILITY_ID, "in_IE.getID() == 0x1C", __LINE__))
        return false;

    const unsigned char* pIEData = in_IE.getData();
    const size_t szLength = pIEData ? static_cast<size_t>(in_IE.getLength()) : 0;
    size_t currentOffset = 0;
    // An empty element has no first octet: it fails the same check.
    const bool bProfileOk = szLength > 0 && pIEData[currentOffset] == s_ucNETWORKING_EXTENSIONS;
    // From here on, currentOffset points past the profile octet; each later decode starts at it.
    ++currentOffset;
    if (!checked(bProfileOk, "pIEData[currentOffset++] == (0x80u + 0x1F)", __LINE__))
        return false;

    // Optional header parts: each one consumes what it decoded, nothing when
    // the element does not start with it.
    {
        // Each block scopes its guard, so a decoded header part is freed as soon as its size has
        // been taken; only rv.consumed outlives the block.
        void* pExtension = nullptr;
        DecodedGuard guard(&asn_DEF_NetworkFacilityExtension, &pExtension);
        asn_dec_rval_t rv = berDecode(&asn_DEF_NetworkFacilityExtension, &pExtension, pIEData + currentOffset,
                                      szLength - currentOffset);
        if (rv.code == RC_OK) currentOffset += rv.consumed;
    }
    {
        void* pProfile = nullptr;
        DecodedGuard guard(&asn_DEF_NetworkProtocolProfile, &pProfile);
        asn_dec_rval_t rv = berDecode(&asn_DEF_NetworkProtocolProfile, &pProfile, pIEData + currentOffset,
                                      szLength - currentOffset);
        if (rv.code == RC_OK) currentOffset += rv.consumed;
    }
    {
        void* pInterpretation = nullptr;
        DecodedGuard guard(&asn_DEF_InterpretationComponent, &pInterpretation);
        asn_dec_rval_t rv = berDecode(&asn_DEF_InterpretationComponent, &pInterpretation, pIEData + currentOffset,
                                      szLength - currentOffset);
        // Unlike the two parts before it, the InterpretationComponent is required; without it the
        // element is rejected.
        if (!checked(rv.code == RC_OK, "rv.code == RC_OK", __LINE__)) return false;
        currentOffset += rv.consumed;
    }
    TELVARO_LOG_INFO(*fileScopeLogger(),
                     "Offset in Facility IE before starting to decode Service APDU: " << currentOffset);

    void* pVoidRos = nullptr;
    // This guard lives to the end of the function because pRos and the name octets read below
    // point into the decoded structure.
    DecodedGuard rosGuard(&asn_DEF_ROS, &pVoidRos);
    asn_dec_rval_t rv = berDecode(&asn_DEF_ROS, &pVoidRos, pIEData + currentOffset, szLength - currentOffset);
    if (rv.code != RC_OK) {
        // The logged offset adds what the decoder consumed before it failed.
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Failed retrieving calling name from facility information element. CurrentOffset= "
                              << currentOffset + rv.consumed << std::endl
                              << " Information Element: " << ieText(in_IE));
        return false;
    }
    const ROS_t* pRos = static_cast<const ROS_t*>(pVoidRos);
    // Only an invoke whose argument is a name can carry one; any other operation or argument falls
    // through to the not-present error below.
    if (pRos->present == ROS_PR_invoke && pRos->choice.invoke.argument.present == NameArg_PR_name) {
        const Name_t& name = pRos->choice.invoke.argument.choice.name;
        if (name.present == Name_PR_namePresentationAllowed) {
            const NamePresentationAllowed_t& allowed = name.choice.namePresentationAllowed;
            const NameData_t* pData = nullptr;
            // A simple presentation holds the name data directly, an extended one inside its
            // nameData; other presentation kinds leave pData null and also fall through to the
            // error.
            if (allowed.present == NamePresentationAllowed_PR_namePresentationAllowedSimple)
                pData = &allowed.choice.namePresentationAllowedSimple;
            else if (allowed.present == NamePresentationAllowed_PR_namePresentationAllowedExtended)
                pData = &allowed.choice.namePresentationAllowedExtended.nameData;
            if (pData) {
                // The octets are copied out before rosGuard frees the structure; a name of zero
                // octets gives an empty string and still counts as success.
                if (pData->buf && pData->size > 0)
                    out_strName.assign(reinterpret_cast<const char*>(pData->buf), static_cast<size_t>(pData->size));
                else out_strName.clear();
                TELVARO_LOG_DEBUG(*fileScopeLogger(), "Retrieved Caller Name: " << out_strName);
                return true;
            }
        } else if (name.present == Name_PR_argumentTagType) {
            // This tag announces that the name comes in a later element: success, but out_strName
            // keeps the placeholder. Any other tag value is logged and rejected.
            if (name.choice.argumentTagType == ArgumentTagType_includesNameInformation) return true;
            TELVARO_LOG_ERROR(*fileScopeLogger(), "wrong argument tag type:0x " << name.choice.argumentTagType);
            return false;
        }
    }
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not retrieve calling name from facility information element because "
                                          "it is not present. CurrentOffset= "
                                              << currentOffset + rv.consumed << std::endl
                                              << " Information Element: " << ieText(in_IE));
    return false;
}

// True when the facility element parses to a name or to the tag announcing one; the name itself is
// discarded.
bool KorvaniISDNCallerNameTool::checkForInformationFollowing(const PSTN::ISDN::IE& in_IE) {
    std::string strName;
    return retrieveNameFromFacilityIE(in_IE, strName);
}

// in_pContents is the byte vector handed to the encoder as its context; each chunk is appended,
// and returning 0 lets der_encode go on.
int KorvaniISDNCallerNameTool::encoderWriteCallback(const void* in_pBuffer, unsigned long in_ulSize,
                                                    void* in_pContents) {
    std::vector<unsigned char>& contents = *static_cast<std::vector<unsigned char>*>(in_pContents);
    const unsigned char* p = static_cast<const unsigned char*>(in_pBuffer);
    contents.insert(contents.end(), p, p + in_ulSize);
    return 0;
}

namespace {

// Adapts the size_t chunk size der_encode passes to the unsigned long that the class's callback
// takes.
int derCallback(const void* in_pBuffer, size_t in_szSize, void* in_pContents) {
    return KorvaniISDNCallerNameTool::encoderWriteCallback(in_pBuffer, static_cast<unsigned long>(in_szSize),
                                                           in_pContents);
}

} // namespace

// The header is built in its own vector and appended only after encoding succeeded, so a failure
// leaves out_ieContents as it was. It holds the networking-extensions octet and a
// discard-any-unrecognised-invoke InterpretationComponent; neither optional header part the
// decoder accepts is written.
bool KorvaniISDNCallerNameTool::addECMA165HeaderToIEContent(std::vector<unsigned char>& out_ieContents) {
    std::vector<unsigned char> header;
    header.push_back(s_ucNETWORKING_EXTENSIONS);
    InterpretationComponent_t interpretation = InterpretationComponent_discardAnyUnrecognisedInvokePdu;
    asn_enc_rval_t ev = der_encode(&asn_DEF_InterpretationComponent, &interpretation, derCallback, &header);
    if (ev.encoded < 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Unexpected error: could not encode InterpretationComponent (at "
                                                  << (ev.failed_type ? ev.failed_type->name : "unknown") << ")");
        return false;
    }
    out_ieContents.insert(out_ieContents.end(), header.begin(), header.end());
    return true;
}

bool KorvaniISDNCallerNameTool::encode(const char* in_szValue, std::vector<unsigned char>& out_ieContents) {
    // Header and ROS are gathered here and appended together at the end, so a failure anywhere
    // adds nothing to out_ieContents.
    std::vector<unsigned char> contents;
    if (!checked(addECMA165HeaderToIEContent(contents), "addECMA165HeaderToIEContent(out_ieContents)", __LINE__))
        return false;

    ROS_t ssCallingName;
    // Zeroing leaves every pointer member null, so freeing the contents below releases only the
    // octet string filled in from in_szValue.
    std::memset(&ssCallingName, 0, sizeof(ssCallingName));
    ssCallingName.present = ROS_PR_invoke;
    Invoke_t& invoke = ssCallingName.choice.invoke;
    // The invoke carries a name argument whose presentation is allowed and simple, the first shape
    // retrieveNameFromFacilityIE looks for.
    invoke.invokeId.present = InvokeId_PR_present;
    invoke.invokeId.choice.present = 1;
    invoke.opcode.present = CODE_PR_local;
    invoke.opcode.choice.local = 0;
    invoke.argument.present = NameArg_PR_name;
    invoke.argument.choice.name.present = Name_PR_namePresentationAllowed;
    invoke.argument.choice.name.choice.namePresentationAllowed.present =
        NamePresentationAllowed_PR_namePresentationAllowedSimple;
    // A null value is treated the same as a failed copy into the octet string.
    const bool bStringOk =
        in_szValue != nullptr &&
        OCTET_STRING_fromString(&ssCallingName.choice.invoke.argument.choice.name.choice.namePresentationAllowed
                                     .choice.namePresentationAllowedSimple,
                                in_szValue) == 0;
    if (!checked(bStringOk,
                   "OCTET_STRING_fromString(&ssCallingName.choice.invoke.argument.choice. "
                   "name.choice.namePresentationAllowed. choice.namePresentationAllowedSimple, in_szValue) == 0",
                 __LINE__)) {
        // Only the contents are freed, since the ROS itself lives on the stack.
        ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_ROS, &ssCallingName);
        return false;
    }
    asn_enc_rval_t ev = der_encode(&asn_DEF_ROS, &ssCallingName, derCallback, &contents);
    // Freed right after encoding, whether it worked or not, because the encoded octets are already
    // in contents.
    ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_ROS, &ssCallingName);
    if (ev.encoded < 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Unexpected error: could not encode ROS (at "
                                                  << (ev.failed_type ? ev.failed_type->name : "unknown") << ")");
        return false;
    }
    out_ieContents.insert(out_ieContents.end(), contents.begin(), contents.end());
    return true;
}

} // namespace Telvaro
