// The bases of every low-level line driver (LLD) and the kit records that
// cross the driver entries.  An NI driver serves a span's or a line's
// network interface and talks to the kit's management entity (ME); an HDLC
// driver serves a D-channel and talks to the ME and to layer 2.
#ifndef LLD_LLD_H
#define LLD_LLD_H

#include <telvaro/Object.h>

#include <isdnkit/zkit.h>

namespace Telvaro {

class Lld : public virtual Object {
public:
    enum Class { HDLC_CLASS = 3, NI_CLASS = 5 };
    ~Lld() override {}
    virtual Class getClass() const = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual unsigned int getTypeId() const = 0;
};

class ManagementEntityCommunicator {
public:
    virtual ~ManagementEntityCommunicator() {}
    // A command of the ME; the answer goes into its status byte.
    virtual void fromMeCmd(me_lld_cmds& inout_cmd) = 0;
    // A record for the ME (the kit's lld_meservice).
    virtual void toMeCmd(me_lld_cmds& inout_cmd) = 0;
};

class Layer2Communicator {
public:
    virtual ~Layer2Communicator() {}
    virtual void fromL2Cmd(l2_lld_cmds& inout_cmd) = 0;
    virtual void toL2Msg(lld_l2_msg& inout_msg) = 0;
};

// Channel id of an interface's channel.
inline unsigned short makeChannelId(unsigned char in_ucInterface, unsigned char in_ucChannel) {
    return static_cast<unsigned short>(in_ucInterface << 8 | in_ucChannel);
}

} // namespace Telvaro

#endif
