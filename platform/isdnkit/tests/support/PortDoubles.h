// Test doubles of the stack port for the ISDN kit's tests.
//
// The kit is a static library that calls its host, the stack port, by plain
// C names (isdnkit/zkit_port.h).  PortDoubles.cpp defines every one of those
// functions; they record what the kit asked for in the one PortDoubles
// object, so a test can look at it, and behave like the port where the kit
// relies on it (stack buffers with reference ids, priinit, the data-link
// procedure's LINE_READY, determine_lld).  pump() plays the port's five
// layer threads: it drains the recorded queues into the kit's entries until
// they are empty, on the calling thread.
//
// Every kit test program links these doubles (one definition per program);
// call portDoubles().reset() and isdnkit::kitResetForTest() in the fixture.
#ifndef ISDNKIT_TESTS_PORTDOUBLES_H
#define ISDNKIT_TESTS_PORTDOUBLES_H

#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FrameLink.h"

namespace isdnkit {
namespace test {

class PortDoubles {
public:
    static PortDoubles& instance();

    // Forgets every record, frees every stack buffer, restores the default
    // behaviour; the link state becomes STARTING_TSLINK_STATE.
    void reset();

    // ---- Trace hooks ------------------------------------------------------
    // log_msg texts and log_hex values (as lower-case hexadecimal), in order.
    std::vector<std::string> m_vecLog;
    std::vector<std::string> m_vecFatal;         // fatal_error texts
    std::vector<std::string> m_vecChannelLog;    // ChannelLogf / ChannelLog lines
    bool logContains(const std::string& in_strText) const;
    bool fatalContains(const std::string& in_strText) const;

    // ---- Stack link state ---------------------------------------------------
    TsLinkState              m_eLinkState = STARTING_TSLINK_STATE;
    std::vector<TsLinkState> m_vecLinkStates;    // every setTsLinkState
    unsigned int             m_uiLinkAssertFailures = 0;

    // ---- Layer 4 and the queues ------------------------------------------------
    std::vector<l4_ce_l3_msg> m_vecToLayer4;     // ce_l4el_snd
    std::deque<l4_ce_l3_msg>  m_ces3;            // ce_nls_snd
    std::deque<l4_ce_l3_msg>  m_s3ce;            // nls_ce_snd
    std::deque<l2_l3_msg>     m_l2s3;            // l2_nls_snd
    std::deque<l2_l3_msg>     m_l3l2;            // l3_l2_snd
    std::deque<lld_l2_msg>    m_lll2;            // lld_l2_snd
    std::mutex                m_lll2Mutex;       // lld_l2_snd may come from a board thread
    // Runs queued messages through the kit like the port's layer threads
    // (CES3, S3CE, L3L2, L2S3, LLL2 in turn) until all are empty or
    // in_uiMax messages were dispatched; returns the number dispatched.
    unsigned int pump(unsigned int in_uiMax = 100000);

    // ---- Stack buffers ----------------------------------------------------------
    // Where the buffers come from when not from the doubles' own table (a
    // test of the real driver framework hands the framework's buffers to
    // the kit); reset() goes back to the own table.
    struct BufferSource {
        virtual ~BufferSource() = default;
        virtual int get(unsigned short in_usSize, unsigned char** out_ppBuf, unsigned short* out_pRef) = 0;
        virtual int release(unsigned short in_usRef) = 0;
        virtual bool inUse(unsigned short in_usRef) = 0;
    };
    BufferSource* m_pBufferSource = nullptr;
    // Buffers of 270 bytes (65536 above that), ids reused last-freed-first.
    int getBuffer(unsigned short in_usSize, unsigned char** out_ppBuf, unsigned short* out_pRef);
    int freeBuffer(unsigned short in_usRef);
    bool          inUse(unsigned short in_usRef) const;
    std::size_t   buffersInUse() const { return m_mapBuffers.size(); }
    unsigned char* bufferData(unsigned short in_usRef);
    unsigned int  m_uiFailNextGetbuf = 0;        // that many getbuf calls fail
    unsigned int  m_uiBadFrees = 0;              // freebuf of unknown ids
    std::vector<unsigned short> m_vecFreed;      // ids freed, in order

    // ---- Port routines the kit called -------------------------------------------
    unsigned int m_uiPriinitCalls = 0;
    unsigned int m_uiPrintInterfacesCalls = 0;
    unsigned int m_uiInitLldManagerCalls = 0;
    std::vector<unsigned short> m_vecDetermineLld;   // channel ids asked

    struct RestartCall {
        unsigned char  m_ucIfc;
        l2_l3_msg      m_l2Msg;
        pri_parsed_msg m_parsed;
        int            m_iRecord;                  // index in PRIGD->calls
    };
    std::vector<RestartCall> m_vecRestarts;
    struct L2Call {
        unsigned char m_ucIfc;
        l2_l3_msg     m_msg;
        int           m_iDirection;                // priLogMsg: non-zero sent
    };
    std::vector<L2Call> m_vecInfrequentDl;
    std::vector<L2Call> m_vecPriLog;
    struct LapFrame {
        unsigned char              m_ucIfc;
        int                        m_iDirection;   // 1 sent
        std::vector<unsigned char> m_vecBytes;
    };
    std::vector<LapFrame> m_vecLapFrames;
    std::vector<std::pair<int, unsigned short>> m_vecLapTokens;   // log_lap (sent, token)
    struct StateChange {
        unsigned char  m_ucIfc;
        unsigned char  m_ucPrevState;
        unsigned char  m_ucPrim;
        unsigned short m_usChanType;
        int            m_iRecord;
    };
    std::vector<StateChange> m_vecStateChanges;
    std::vector<std::pair<unsigned short, std::string>> m_vecCallStarts;
    std::vector<unsigned short> m_vecCallEnds;
    std::vector<std::pair<unsigned int, unsigned int>> m_vecT309;   // (id, record)

    // ---- Behaviour a test may replace ---------------------------------------------
    // determine_lld; the default answers like the port: the NI entry for
    // channel 255, the Lld entry when loaded, else m_usDefaultHdlcType.
    std::function<unsigned short(unsigned short)> m_fnDetermineLld;
    unsigned short m_usDefaultHdlcType = LLD_TYPE_HDLC_KORVANI;
    std::function<void()> m_fnInitLldManager;
    // pri_q931_restart; the default frees the message's buffer.
    std::function<void(unsigned char, l2_l3_msg*, pri_parsed_msg*, pri_call_record*)> m_fnRestart;
    // pri_infrequent_dl_proc; the default sets the data-link state and posts
    // LINE_READY / LINE_NOT_READY for the interface (and frees DL_U_DA_IN).
    std::function<void(unsigned char, l2_l3_msg*)> m_fnInfrequentDl;
    // ce_l4el_snd, after recording.
    std::function<void(l4_ce_l3_msg*)> m_fnToLayer4;

    // Text returned by callStartWithNewId (kept until the next call).
    std::string m_strLastCallId;
    unsigned int m_uiCallIdCounter = 0;

    // Recorded lld_l2_msg receive area of the LLL2 "thread" (Lld_l2_ptr).
    lld_l2_msg m_lll2Receive{};

    // ---- Line drivers -------------------------------------------------------------
    // Makes initLldManager register an HDLC driver type (LLD_TYPE_HDLC_KORVANI)
    // and an NI driver for every configured interface, as the port's driver
    // manager does.  The D-channel driver sends the PH_DA_RQ frames of an
    // interface on End::Local of the link attached to it (refusing them,
    // and freeing their buffer, when there is none) and answers LINE_STAT
    // with PH_AI / PH_DI through the kit's to_l2_msg.
    void installDrivers();
    void attachDChannel(unsigned char in_ucIfc, FrameLink* in_pLink);
    // Frames waiting at End::Local of the attached links become PH_DA_IN
    // messages (in stack buffers) on the LLL2 queue; returns their number.
    unsigned int receiveFrames();
    std::vector<me_lld_cmds> m_vecNiCmds;        // NI driver commands
    std::vector<me_lld_cmds> m_vecHdlcCmds;      // D-channel driver commands
    unsigned int m_uiFramesSent = 0;             // PH_DA_RQ handed to a link
    unsigned int m_uiFramesRefused = 0;          // PH_DA_RQ without a link
    FrameLink*   m_apLinks[MAX_NUM_IFC] = {};    // attached D-channels

    // ---- The port's restart and data-link procedures -------------------------------
    // Replaces the recording defaults of pri_q931_restart,
    // pri_infrequent_dl_proc and handle_T309_timer by the port's procedures
    // (for the variants the kit's tests use): RESTART ends the calls it
    // covers with pri_end_call and is acknowledged; RESTART ACKNOWLEDGE
    // cancels the restart timer and posts RESTART_STATUS; a released link
    // ends the calls that are not active, starts T309 for the active ones
    // and asks for the link again; an established one stops T309, asks
    // the peer about the active calls and posts LINE_READY.
    void usePortProcedures();
    bool m_bPortProcedures = false;

private:
    PortDoubles() = default;
    struct Buffer {
        std::unique_ptr<unsigned char[]> m_pData;
        std::size_t                      m_size = 0;
    };
    std::map<unsigned short, Buffer> m_mapBuffers;
    std::vector<unsigned short>      m_vecFreeIds;
    unsigned int                     m_uiNextId = 0;
};

inline PortDoubles& portDoubles()
{
    return PortDoubles::instance();
}

// The kit with its port doubles as a participant of pumpUntil: frames that
// arrive on the attached links go to the kit, the layer threads run, and
// timer_tick is called for every 10 ms of real time.
class KitPump : public Pumped {
public:
    explicit KitPump(FrameLink& in_link) : m_link(in_link), m_last(std::chrono::steady_clock::now()) {}
    int pollFd() const override { return m_link.fd(End::Local); }
    void readable() override;
    long msToNextTimer() override;
    void runTimers() override;
    // Restarts the tick clock (after a long set-up).
    void resetClock() { m_last = std::chrono::steady_clock::now(); }

private:
    FrameLink& m_link;
    std::chrono::steady_clock::time_point m_last;
};

// Helpers for building kit state in tests.
// Configures interface in_ucIfc as the port's N_STAT_RQ 17 would (through
// l4_ceproc) with a variant, side and TEI; NumIfcUsed grows to cover it.
int configureInterface(unsigned char in_ucIfc, unsigned char in_ucVariant, bool in_bNetwork,
                       unsigned char in_ucTei0 = 0);
// Copies bytes into a new stack buffer (at in_uiOffset); returns its id.
unsigned short bufferWith(const std::vector<unsigned char>& in_vecBytes,
                          unsigned char** out_ppData = nullptr, unsigned int in_uiOffset = 0);

// A fresh kit on its own engines with the port's drivers and procedures,
// io_link as interface 0's D-channel: how the call tests and the benchmark
// start, before the interface is configured.
void prepareKit(FrameLink& io_link);
// The layer-1 driver reports in_ucPrim (MPH_AI, MPH_DI) to the kit.
int reportLayer1(unsigned char in_ucPrim);
// A layer-4 request as the port's stack entry hands it over.
l4_ce_l3_msg layer4Request(unsigned char in_ucPrim, unsigned short in_usLci, unsigned short in_usChanType);
// Puts a non-empty in_vecBlock into a new stack buffer carried by io_msg.
void attachBlock(l4_ce_l3_msg& io_msg, const std::vector<unsigned char>& in_vecBlock);
// A layer-4 handler that lets the data blocks go, as the port's events do.
void freeLayer4Data(l4_ce_l3_msg* in_pMsg);

} // namespace test
} // namespace isdnkit

#endif // ISDNKIT_TESTS_PORTDOUBLES_H
