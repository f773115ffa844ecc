/*
 * Turns an operation's outcome into an Event that carries a success flag and queues it through
 * enqueueEvent_MO. Event::write prints the flag as success or failure.
 */
#include <telvaro/OpStatusCallbackProxy.h>

#include <telvaro/Logger.h>

#include <new>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.OpStatusCallbackProxy")

namespace Telvaro {

std::ostream& OpStatusCallbackProxy::Event::write(std::ostream& out) const {
    return out << "OpStatus=" << (m_bSuccess ? "success" : "failure");
}

bool OpStatusCallbackProxy::opSuccess() {
    // Nothrow new yields null when allocation fails, and that is reported as false instead of
    // throwing.
    Event* pEvent = new (std::nothrow) Event(getContainer(), getObjectID(), true);
    if (!pEvent) return false;
    return enqueueEvent_MO(pEvent, "OpStatusCallbackProxy::opSuccess", 0);
}

bool OpStatusCallbackProxy::opFailure() {
    Event* pEvent = new (std::nothrow) Event(getContainer(), getObjectID(), false);
    if (!pEvent) return false;
    return enqueueEvent_MO(pEvent, "OpStatusCallbackProxy::opFailure", 0);
}

} // namespace Telvaro
