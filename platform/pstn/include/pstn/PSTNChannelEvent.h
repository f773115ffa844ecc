// The events of the PSTN boards and of their channels, and the reports a
// board channel sends to its network interface.
//
//   PSTNBoardEvent        an event of a board (line driver or channel); its
//                         enumeration names the report types
//   PSTNChannelEvent      an event that names its channel
//   PSTNChannelEventImpl  a channel report: a type and the channel name
#ifndef PSTN_PSTNCHANNELEVENT_H
#define PSTN_PSTNCHANNELEVENT_H

#include <pstn/PSTNEvent.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace Telvaro {

class PSTNBoardEvent : public PSTNEventImpl {
public:
    // The reports of a board channel to its network interface (with the
    // event family 36 and the command 38 of PSTNEvent).
    enum BoardEventType : std::int32_t {
        eBOARD_CHANNEL_OPENED = 15,
        eBOARD_CHANNEL_OPEN_FAILED = 16,
        eBOARD_CHANNEL_ALARMED = 17,
        eBOARD_CHANNEL_ALARM_CLEARED = 18,
        eBOARD_CHANNEL_ALARM_CLEARED_OUT_OF_SERVICE = 19,
        eBOARD_CHANNEL_OUT_OF_SERVICE = 20,
        eBOARD_CHANNEL_IN_SERVICE = 21,
        eBOARD_CALL_ALERTING = 28,
        eBOARD_CALL_ANSWERED = 29,
        eBOARD_CALL_DISCONNECTED = 30,
        eBOARD_CALL_DROPPED = 31,
        eBOARD_CMD_FAILURE = 35,
        eBOARD_CALL_EARLY_MEDIA = 42
    };

    explicit PSTNBoardEvent(std::int32_t in_iType) : PSTNEventImpl(in_iType) {}
    PSTNBoardEvent(const PSTNBoardEvent&) = default;
    ~PSTNBoardEvent() override {}
    Cloneable* clone() const override { return new PSTNBoardEvent(*this); }
    // "<type name>(<type>)".
    std::ostream& write(std::ostream& out) const override;

    // The name of a type ("eBOARD_CALL_DROPPED", "eCHANNEL_EVENT", ...);
    // "???" when unnamed.
    static const char* getTypeString(std::int32_t in_iType);
};

class PSTNChannelEvent : public virtual PSTNEvent {
public:
    ~PSTNChannelEvent() override {}
    virtual const char* getChannelName() const = 0;
};

class PSTNChannelEventImpl : public PSTNBoardEvent, public virtual PSTNChannelEvent {
public:
    // A null name is kept as "".
    PSTNChannelEventImpl(std::int32_t in_iType, const char* in_szChannelName)
        : PSTNBoardEvent(in_iType), m_strChannelName(in_szChannelName ? in_szChannelName : "") {}
    PSTNChannelEventImpl(const PSTNChannelEventImpl&) = default;
    ~PSTNChannelEventImpl() override {}

    const char* getChannelName() const override { return m_strChannelName.c_str(); }
    // A plain PSTNChannelEventImpl of the same type and channel.
    Cloneable* clone() const override { return new PSTNChannelEventImpl(*this); }
    // "<type name>(<type>) channel=<name>".
    std::ostream& write(std::ostream& out) const override;

private:
    std::string m_strChannelName;
};

} // namespace Telvaro

#endif
