// Shared pieces of the line driver tests: the stack port serves the kit's
// stack buffers from the framework's buffer manager; a fixture resets the
// kit, the port's queues, the manager and the board simulator.
#ifndef LLD_TESTS_LLDTESTSUPPORT_H
#define LLD_TESTS_LLDTESTSUPPORT_H

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <korvani/Korvani.h>

#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "../../platform/isdnkit/zkit_internal.h"
#include "StackPort.h"

#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace LldTest {

inline std::size_t buffersInUse() {
    return Telvaro::TsLink3Proxy::getInstance()->getBufferManager().getBuffersInUse();
}

template <class F>
bool waitFor(F in_cond, int in_iMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
    while (std::chrono::steady_clock::now() < end) {
        if (in_cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return in_cond();
}

// Kit, port queues, driver manager and board simulator back to nothing
// (no layer thread runs in these tests: what the kit posts waits in the
// port's rings).
inline void resetAll() {
    Telvaro::LldManager::getInstance()->resetForTest();
    Telvaro::KorvaniBoardManager::getInstance().resetForTest();
    (void)os_stop_message_threads();  // frees what the rings hold
    isdnkit::kitResetForTest();
}

// The layer-4 messages the kit posted since the last call (the S3CE ring).
inline std::vector<l4_ce_l3_msg> takeLayer4Messages() {
    std::vector<l4_ce_l3_msg> vec;
    l4_ce_l3_msg msg;
    unsigned short usLength = 0;
    while (tsl3_rcv_msg(Zuredidu::QUEUE_S3CE, &msg, &usLength) == 0) vec.push_back(msg);
    return vec;
}

} // namespace LldTest

#endif
