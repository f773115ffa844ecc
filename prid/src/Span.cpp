/*
 * Holds the bodies of the line model: channel flags and availability, span settings that accept
 * only known codes, number-prefix lookup by type of number and numbering plan, and hunt-group
 * searches. A B-channel is free for a call only when its own flags allow it and its span has both
 * line and protocol up. Hunt groups keep an ascending list and a reversed copy, each with its own
 * cursor, guarded by one mutex. The DTMF listener forwards board digits to call control.
 */
#include "Span.h"

#include "KPriDCC.h"
#include "Kprid.h"
#include "LogHandler.h"

#include <cstdio>
#include <cstring>
#include <new>

// A new channel has no flags, no group (0), no call, and is not configured.
BChan::BChan(int in_iChanNo, Span* in_pSpan)
    : m_ucFlags(0), m_bConfigured(false), m_iChanNo(in_iChanNo), m_iGroupNo(0), m_pSpan(in_pSpan), m_pCall(nullptr) {}

// Each call to testFlag reads the atomic byte on its own, so the result is a snapshot unless the
// channel lock is held.
bool BChan::isAvail() const {
    return testFlag(chanFlagOpen) && !testFlag(chanFlagRequested) && !testFlag(chanFlagVgwOwned) &&
           !testFlag(chanFlagStackOwned);
}

Span::Span()
    : m_ucSpanNo(0), m_uiLinkType(0), m_uiSignalling(0), m_uiSwitchType(0), m_usTSoftId(0), m_ucDChanNo(0),
      m_bUsed(false), m_ucDChanLog(0), m_ucCalledTon(2), m_ucCalledNpi(1), m_ucCallingTon(2), m_ucCallingNpi(1),
      m_ucRedirTon(2), m_ucRedirNpi(1), m_bSendProgressIndicator(false), m_ucStatus(0) {
    // A failed allocation leaves that slot null. setNumPrefix then returns false for it and
    // getNumPrefix returns null.
    for (char*& p : m_aszPrefix) {
        p = new (std::nothrow) char[PREFIX_SIZE];
        if (p) std::memset(p, 0, PREFIX_SIZE);
        else std::fprintf(stderr, "ERROR: NO MEM (%s)\n", "Span");
    }
    // Slot 0 stays null so that channel numbers 1..MAX_CHAN index the array directly.
    m_apBChans[0] = nullptr;
    for (int i = 1; i <= MAX_CHAN; ++i) m_apBChans[i] = new BChan(i, this);
}

Span::~Span() {
    for (char* p : m_aszPrefix) delete[] p;
    for (int i = 1; i <= MAX_CHAN; ++i) delete m_apBChans[i];
}

// Clears the slot, then copies at most PREFIX_SIZE-1 (4) characters, so "12345" is stored as
// "1234". A null text leaves the prefix empty.
bool Span::setNumPrefix(unsigned int in_uiIndex, const char* in_szText) {
    if (in_uiIndex >= NUM_PREFIX || m_aszPrefix[in_uiIndex] == nullptr) return false;
    std::memset(m_aszPrefix[in_uiIndex], 0, PREFIX_SIZE);
    if (in_szText) std::strncpy(m_aszPrefix[in_uiIndex], in_szText, PREFIX_SIZE - 1);
    return true;
}

const char* Span::getNumPrefix(unsigned int in_uiIndex) const {
    return in_uiIndex < NUM_PREFIX ? m_aszPrefix[in_uiIndex] : nullptr;
}

// Numbering plan 0 maps to slot 0 for any type of number. Plan 1 with type 1, 2 or 4 maps to slots
// 1, 2 or 3. Plan 9 with type 4 maps to slot 4. Every other pair gives null. For example, type 2
// with plan 1 returns slot 2.
const char* Span::getNumPrefix(uint8_t in_ucTypeOfNumber, uint8_t in_ucNumberingPlan) const {
    if (in_ucNumberingPlan == 0) return m_aszPrefix[0];
    if (in_ucNumberingPlan == 1) {
        if (in_ucTypeOfNumber == 1) return m_aszPrefix[1];
        if (in_ucTypeOfNumber == 2) return m_aszPrefix[2];
        if (in_ucTypeOfNumber == 4) return m_aszPrefix[3];
    }
    if (in_ucNumberingPlan == 9 && in_ucTypeOfNumber == 4) return m_aszPrefix[4];
    return nullptr;
}

// Accepts 0..MAX_SPAN (64), both ends included.
bool Span::setSpanNo(unsigned int in_ui) {
    if (in_ui > MAX_SPAN) return false;
    m_ucSpanNo = static_cast<uint8_t>(in_ui);
    return true;
}

// Only 1 or 2 is accepted; isE1 treats 2 as E1.
bool Span::setLinkType(unsigned int in_ui) {
    if (in_ui != 1 && in_ui != 2) return false;
    m_uiLinkType = in_ui;
    return true;
}

bool Span::setSignalling(unsigned int in_ui) {
    if (in_ui != 1 && in_ui != 2) return false;
    m_uiSignalling = in_ui;
    return true;
}

bool Span::setSwitchType(unsigned int in_ui) {
    if (in_ui < 1 || in_ui > 4) return false;
    m_uiSwitchType = in_ui;
    return true;
}

// The D-channel number may only be timeslot 16 or 24.
bool Span::setDChanNo(unsigned int in_ui) {
    if (in_ui != 16 && in_ui != 24) return false;
    m_ucDChanNo = static_cast<uint8_t>(in_ui);
    return true;
}

bool Span::isAvail() const {
    const uint8_t s = m_ucStatus.load();
    return (s & spanStatusLineUp) && (s & spanStatusProtocolUp);
}

Group::Group() : m_ascCursor(0), m_descCursor(0) {}

// Appends without checking for duplicates, and takes no lock. The reversed list exists only after
// buildList.
bool Group::addBChan(BChan* in_pChan) {
    if (in_pChan == nullptr) return false;
    m_asc.push_back(in_pChan);
    return true;
}

// Must run after the last addBChan. Until then m_desc is empty and both descending hunts return
// null, even though isEmpty reports the group as non-empty.
void Group::buildList() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_desc.assign(m_asc.rbegin(), m_asc.rend());
    m_ascCursor = 0;
    m_descCursor = 0;
}

bool Group::available(const BChan* in_p) {
    return in_p->isAvail() && in_p->getSpan() != nullptr && in_p->getSpan()->isAvail();
}

// Always scans from index 0, so the lowest free entry wins. The cursor only records where the
// entry was found, or the list size when none is free.
BChan* Group::seq(std::vector<BChan*>& in_list, size_t& io_cursor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < in_list.size(); ++i)
        if (available(in_list[i])) {
            io_cursor = i;
            return in_list[i];
        }
    io_cursor = in_list.size();
    return nullptr;
}

// Starts at the cursor, wraps to 0 and probes each entry at most once. The cursor is left one past
// the returned entry. Example: with 3 entries and cursor 1, a busy entry 1 and a free entry 2
// return entry 2 and leave cursor 3, so the next call wraps to 0.
BChan* Group::rr(std::vector<BChan*>& in_list, size_t& io_cursor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t n = 0; n < in_list.size(); ++n) {
        if (io_cursor >= in_list.size()) io_cursor = 0;
        BChan* p = in_list[io_cursor++];
        if (available(p)) return p;
    }
    return nullptr;
}

BChan* Group::getNextAvailableBChanSeqAsc() { return seq(m_asc, m_ascCursor); }
BChan* Group::getNextAvailableBChanSeqDesc() { return seq(m_desc, m_descCursor); }
BChan* Group::getNextAvailableBChanRrAsc() { return rr(m_asc, m_ascCursor); }
BChan* Group::getNextAvailableBChanRrDesc() { return rr(m_desc, m_descCursor); }

// An empty group returns null before any method is chosen.
BChan* Group::getNextAvailableBChan(uint8_t in_ucHuntMethod) {
    if (isEmpty()) return nullptr;
    switch (in_ucHuntMethod) {
    case 0:
        return getNextAvailableBChanSeqAsc();
    case 1:
        return getNextAvailableBChanSeqDesc();
    case 2:
        return getNextAvailableBChanRrAsc();
    case 3:
        return getNextAvailableBChanRrDesc();
    default:
        if (pLog) pLog->printL(logTypeError, 0, "Invalid huntgroup value (%d)\n", in_ucHuntMethod);
        return nullptr;
    }
}

// Always returns true. The digit is only logged when no call control exists.
bool TSoftDtmfListener::onReceivedDtmf(int in_iChannel, char in_cDigit, bool in_bEnd) {
    if (pLog) pLog->printL(logTypeDebug, 0, "s%dc%d: Received DTMF [%c] %s\n", m_iSpan, in_iChannel, in_cDigit, in_bEnd ? "OFF" : "ON");
    if (kPriD && kPriD->getCC()) kPriD->getCC()->handleIncomingDtmf(m_iSpan, in_iChannel, in_cDigit, in_bEnd);
    return true;
}
