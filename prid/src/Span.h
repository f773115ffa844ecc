// The daemon's static model of the lines: spans (T1 or E1), their
// B-channels, and the hunt groups that outgoing calls search for a free
// B-channel.
#ifndef PRID_SPAN_H
#define PRID_SPAN_H

#include <korvani/Korvani.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class Span;
class KpridCall;

// The values are 1-based bit positions, not masks; BChan::bit turns each one into its mask.
enum chanFlag_u {
    chanFlagOpen = 1,
    chanFlagRequested = 2,
    chanFlagVgwOwned = 3,
    chanFlagStackOwned = 4
};

// One B-channel of a span. It holds its flags, group number, configured state and the call that
// uses it. The span that owns it creates and destroys it.
class BChan {
public:
    BChan(int in_iChanNo, Span* in_pSpan);

    // Guards the flag operations below; the flag methods do not take this lock themselves.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    // The flag operations take no lock: callers hold the channel lock.
    uint8_t getFlag() const { return m_ucFlags; }
    bool testFlag(chanFlag_u in_flag) const { return (m_ucFlags & bit(in_flag)) != 0; }
    void setFlag(chanFlag_u in_flag) { m_ucFlags = static_cast<uint8_t>(m_ucFlags | bit(in_flag)); }
    void clearFlag(chanFlag_u in_flag) { m_ucFlags = static_cast<uint8_t>(m_ucFlags & ~bit(in_flag)); }
    // Open, and neither requested nor held by either side.
    bool isAvail() const;

    bool isConfigured() const { return m_bConfigured; }
    void setConfigured(bool in_b) { m_bConfigured = in_b; }
    int getChanNo() const { return m_iChanNo; }
    int getGroupNo() const { return m_iGroupNo; }
    void setGroupNo(int in_i) { m_iGroupNo = in_i; }
    Span* getSpan() const { return m_pSpan; }
    KpridCall* getCall() const { return m_pCall; }
    void setCall(KpridCall* in_pCall) { m_pCall = in_pCall; }

private:
    // Flag n becomes bit n-1. For example, chanFlagVgwOwned (3) gives 1<<2 = 0x04, and
    // chanFlagOpen (1) gives 0x01.
    static uint8_t bit(chanFlag_u in_flag) { return static_cast<uint8_t>(1u << (static_cast<int>(in_flag) - 1)); }

    // Atomic because Group::available reads the flags while hunting without taking the channel
    // lock.
    std::atomic<uint8_t> m_ucFlags;
    bool m_bConfigured;
    std::mutex m_mutex;
    int m_iChanNo;
    int m_iGroupNo;
    Span* m_pSpan;
    // Atomic, so the call pointer can be set and read from different threads without the channel
    // lock.
    std::atomic<KpridCall*> m_pCall;
};

// Span status bits.  They are written by call control (line and protocol)
// and by the stack handler (links up, channels requested) on different
// threads and read by others, so the byte is atomic and every change is one
// atomic or/and: no bit written by one thread can undo another's.
enum spanStatus_u {
    // Unlike chanFlag_u, these values are masks used directly by fetch_or and fetch_and.
    spanStatusLineUp = 1,
    spanStatusProtocolUp = 2,
    spanStatusLinksUp = 4,
    spanStatusChannelsRequested = 8
};

// A span's configuration, status and B-channels. It owns MAX_CHAN channels and NUM_PREFIX prefix
// buffers, and is not copyable, so these are never freed twice.
class Span {
public:
    // MAX_CHAN is 31, so the channel array has 32 slots with slot 0 unused. PREFIX_SIZE is 5, so
    // each prefix holds 4 characters and a terminating zero.
    enum { MAX_SPAN = 64, MAX_CHAN = 31, NUM_PREFIX = 5, PREFIX_SIZE = 5 };
    Span();
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    bool setNumPrefix(unsigned int in_uiIndex, const char* in_szText);
    const char* getNumPrefix(unsigned int in_uiIndex) const;
    const char* getNumPrefix(uint8_t in_ucTypeOfNumber, uint8_t in_ucNumberingPlan) const;

    bool setSpanNo(unsigned int in_ui);
    uint8_t getSpanNo() const { return m_ucSpanNo; }
    bool setLinkType(unsigned int in_ui);
    unsigned int getLinkType() const { return m_uiLinkType; }
    bool setSignalling(unsigned int in_ui);
    unsigned int getSignalling() const { return m_uiSignalling; }
    bool setSwitchType(unsigned int in_ui);
    unsigned int getSwitchType() const { return m_uiSwitchType; }
    void setTSoftID(uint16_t in_us) { m_usTSoftId = in_us; }
    uint16_t getTSoftID() const { return m_usTSoftId; }
    bool setDChanNo(unsigned int in_ui);
    uint8_t getDChanNo() const { return m_ucDChanNo; }
    void setSpanUsed(bool in_b) { m_bUsed = in_b; }
    bool getSpanUsed() const { return m_bUsed; }
    void setDChanLog(uint8_t in_uc) { m_ucDChanLog = in_uc; }
    uint8_t getDChanLog() const { return m_ucDChanLog.load(); }

    void setIECalledPartyTypeOfNumber(uint8_t v) { m_ucCalledTon = v; }
    uint8_t getIECalledPartyTypeOfNumber() const { return m_ucCalledTon; }
    void setIECalledPartyNumberingPlan(uint8_t v) { m_ucCalledNpi = v; }
    uint8_t getIECalledPartyNumberingPlan() const { return m_ucCalledNpi; }
    void setIECallingPartyTypeOfNumber(uint8_t v) { m_ucCallingTon = v; }
    uint8_t getIECallingPartyTypeOfNumber() const { return m_ucCallingTon; }
    void setIECallingPartyNumberingPlan(uint8_t v) { m_ucCallingNpi = v; }
    uint8_t getIECallingPartyNumberingPlan() const { return m_ucCallingNpi; }
    void setIERedirectingNumberTypeOfNumber(uint8_t v) { m_ucRedirTon = v; }
    uint8_t getIERedirectingNumberTypeOfNumber() const { return m_ucRedirTon; }
    void setIERedirectingNumberNumberingPlan(uint8_t v) { m_ucRedirNpi = v; }
    uint8_t getIERedirectingNumberNumberingPlan() const { return m_ucRedirNpi; }
    void setSendProgressIndicator(bool b) { m_bSendProgressIndicator = b; }
    bool getSendProgressIndicator() const { return m_bSendProgressIndicator; }

    uint8_t getStatus() const { return m_ucStatus.load(); }
    // One atomic or per change, so setting a bit never undoes another thread's concurrent change.
    void setStatusBit(spanStatus_u in_bit) { m_ucStatus.fetch_or(static_cast<uint8_t>(in_bit)); }
    // The mask is inverted in 8 bits: clearing spanStatusLinksUp (4) ands the byte with 0xFB.
    void clearStatusBit(spanStatus_u in_bit) { m_ucStatus.fetch_and(static_cast<uint8_t>(~in_bit)); }
    bool testStatusBit(spanStatus_u in_bit) const { return (m_ucStatus.load() & in_bit) != 0; }
    // Line and protocol up.
    bool isAvail() const;

    // TSoftHandler::init treats a value below 0 or above 63 as no NFAS group, and configures the
    // span alone.
    int nfasGroup = -1;
    bool nfasPrimary = false;
    bool nfasSecondary = false;
    bool callerNameInFacility = false;
    bool disableDisplayIe = false;
    int callingNpi = -1, calledNpi = -1, callingTon = -1, calledTon = -1, bcTransferCap = -1, bcL1Prot = -1;

    // Channel 1..31, null otherwise.
    BChan* getBChan(int in_iChan) const { return (in_iChan >= 1 && in_iChan <= MAX_CHAN) ? m_apBChans[in_iChan] : nullptr; }
    // Link type 2 is E1; 1 is the only other value setLinkType accepts.
    bool isE1() const { return m_uiLinkType == 2; }

private:
    // Heap buffers of PREFIX_SIZE bytes each. They are allocated by the constructor and freed by
    // the destructor, and a slot may be null if allocation failed.
    char* m_aszPrefix[NUM_PREFIX];
    uint8_t m_ucSpanNo;
    unsigned int m_uiLinkType;
    unsigned int m_uiSignalling;
    unsigned int m_uiSwitchType;
    uint16_t m_usTSoftId;
    uint8_t m_ucDChanNo;
    bool m_bUsed;
    // Atomic because the stack's D-channel logger callback reads it on a thread of its own.
    std::atomic<uint8_t> m_ucDChanLog;
    uint8_t m_ucCalledTon, m_ucCalledNpi, m_ucCallingTon, m_ucCallingNpi, m_ucRedirTon, m_ucRedirNpi;
    bool m_bSendProgressIndicator;
    // The span status bits from spanStatus_u. isAvail needs both line and protocol up.
    std::atomic<uint8_t> m_ucStatus;
    // Indexed by channel number; entry 0 is null.
    BChan* m_apBChans[MAX_CHAN + 1];
};

// A hunt group: an ordered set of B-channels from any spans, searched sequentially or round-robin
// in either direction for one that is free.
class Group {
public:
    Group();
    bool addBChan(BChan* in_pChan);
    void buildList();
    // Checks only the ascending list, which addBChan fills.
    bool isEmpty() const { return m_asc.empty(); }
    int numBChans() const { return static_cast<int>(m_asc.size()); }
    // 0 sequential ascending, 1 sequential descending, 2 round-robin
    // ascending, 3 round-robin descending.
    BChan* getNextAvailableBChan(uint8_t in_ucHuntMethod);
    BChan* getNextAvailableBChanSeqAsc();
    BChan* getNextAvailableBChanSeqDesc();
    BChan* getNextAvailableBChanRrAsc();
    BChan* getNextAvailableBChanRrDesc();

private:
    static bool available(const BChan* in_p);
    BChan* seq(std::vector<BChan*>& in_list, size_t& io_cursor);
    BChan* rr(std::vector<BChan*>& in_list, size_t& io_cursor);

    // The channels in the order addBChan received them.
    std::vector<BChan*> m_asc;
    // The ascending list in reverse, rebuilt by buildList, which also resets both cursors to 0.
    std::vector<BChan*> m_desc;
    size_t m_ascCursor;
    size_t m_descCursor;
    // Held by buildList and by each search, so concurrent hunts on one group do not move a cursor
    // past one another.
    std::mutex m_mutex;
};

// DTMF digits of one span's board channels, handed to call control.
class TSoftDtmfListener : public virtual Telvaro::KorvaniSpan::DtmfObserver {
public:
    // The span stays 0 until setSpan; TSoftHandler numbers its listeners from 1.
    TSoftDtmfListener() : m_iSpan(0) {}
    void setSpan(int in_iSpan) { m_iSpan = in_iSpan; }
    int getSpan() const { return m_iSpan; }
    bool onReceivedDtmf(int in_iChannel, char in_cDigit, bool in_bEnd) override;

private:
    int m_iSpan;
};

#endif
