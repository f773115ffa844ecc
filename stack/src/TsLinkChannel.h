// The per-channel request and indication filter: one channel object per
// stack channel (interfaces and channels 0..31) that lets requests and
// indications pass by the channel's state (closed, opening, open, closing),
// answers the channel open and close requests, and refuses incoming calls on
// channels that are not open.  Each channel also holds the channel logger
// through which the kit's per-channel lines and the channel's call logs go.
#ifndef STACK_TSLINKCHANNEL_H
#define STACK_TSLINKCHANNEL_H

#include <telvaro/MemAllocator.h>
#include <isdnkit/zkit.h>

#include <telvaro/CallLogger.h>

#include <atomic>
#include <memory>
#include <vector>

namespace Telvaro {

class ZurediduStackEventQ;
class ChannelManager;

namespace TsLink {

enum ChannelState { CLOSED = 0, OPENING = 1, OPEN = 2, CLOSING = 3 };

class Channel {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TsLink::Channel")

    Channel(unsigned int in_uiInterface, unsigned int in_uiChannel, ChannelManager& in_manager);

    bool acceptRequest(unsigned char in_ucPrimitive);
    bool acceptIndication(unsigned char in_ucPrimitive);
    bool processRequest(const l4_ce_l3_msg& in_msg);
    bool processIndication(const l4_ce_l3_msg& in_msg);
    bool open();
    bool close();
    void state(ChannelState in_eNewState);
    ChannelState getState() const { return m_eState; }
    bool sendConfirmation(unsigned char in_ucPrimitive, unsigned char in_ucValue);
    void callStart(const char* in_szCallId);

    unsigned short chanType() const { return static_cast<unsigned short>(m_uiInterface << 8 | m_uiChannel); }
    CallLogger& getChannelLogger() { return m_channelLogger; }
    void setChannelLogger(const CallLogger& in_logger);
    // The logger's test for a level, through the cached level when there is one.
    bool isEnabled(int in_iLevel) const;

    // Back to CLOSED, not quiet, default channel logger (a new facade).
    void reset();

private:
    bool accept(unsigned char in_ucPrimitive, bool in_bIndication);
    bool busy() const;

    CallLogger m_logger;
    unsigned int m_uiInterface;
    unsigned int m_uiChannel;
    ChannelManager& m_manager;
    ChannelState m_eState;
    bool m_bQuiet;
    CallLogger m_channelLogger;
    int m_iCachedLevel;
};

} // namespace TsLink

class ChannelManager {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TsLink::ChannelManager")

    enum { MAX_INTERFACE = 31, MAX_CHANNEL = 31 };

    static ChannelManager* getInstance();
    ~ChannelManager();

    // The channel object, null (with an assertion) for a number above 31.
    TsLink::Channel* getChannel(unsigned int in_uiInterface, unsigned int in_uiChannel);
    TsLink::Channel* getChannel(unsigned short in_usChanType);
    // The same without the assertion: traffic of channels without an object
    // passes unfiltered.
    TsLink::Channel* findChannel(unsigned short in_usChanType);

    void setEventQ(ZurediduStackEventQ* in_pQueue) { m_pEventQ.store(in_pQueue); }
    void clearEventQ(ZurediduStackEventQ* in_pQueue);
    bool hasEventQ() const { return m_pEventQ.load() != nullptr; }
    bool sendConfirmation(const l4_ce_l3_msg& in_msg);

    // Every channel back to its initial state.
    void resetChannels();
    // Ends the per-call log of every channel (the stack is going away).
    void endCalls();

private:
    ChannelManager();
    std::vector<std::unique_ptr<TsLink::Channel>> m_vecChannels;
    std::atomic<ZurediduStackEventQ*> m_pEventQ;
};

} // namespace Telvaro

#endif
