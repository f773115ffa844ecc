// Shared pieces of the line driver tests: the kit's port doubles take their
// stack buffers from the framework's buffer manager, and a fixture resets
// the kit, the manager and the board simulator.
#ifndef LLD_TESTS_LLDTESTSUPPORT_H
#define LLD_TESTS_LLDTESTSUPPORT_H

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <korvani/Korvani.h>

#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "../../platform/isdnkit/zkit_internal.h"
#include "PortDoubles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace LldTest {

// The port's buffer hooks served by the proxy's buffer manager.
class ProxyBuffers : public isdnkit::test::PortDoubles::BufferSource {
public:
    int get(unsigned short in_usSize, unsigned char** out_ppBuf, unsigned short* out_pRef) override {
        return Telvaro::TsLink3Proxy::getInstance()->getBuf(0, 0, in_usSize, out_ppBuf, out_pRef) ? 0 : -1;
    }
    int release(unsigned short in_usRef) override {
        return Telvaro::TsLink3Proxy::getInstance()->freeBuf(in_usRef) ? 0 : -1;
    }
    bool inUse(unsigned short in_usRef) override {
        return Telvaro::TsLink3Proxy::getInstance()->getBufferManager().checkBuffer(in_usRef);
    }
};

inline ProxyBuffers& proxyBuffers() {
    static ProxyBuffers s_buffers;
    return s_buffers;
}

inline std::size_t buffersInUse() {
    return Telvaro::TsLink3Proxy::getInstance()->getBufferManager().getBuffersInUse();
}

template <class F>
bool waitFor(F in_cond, int in_iMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
    while (std::chrono::steady_clock::now() < end) {
        if (in_cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return in_cond();
}

// Kit, port doubles, driver manager and board simulator back to nothing.
inline void resetAll() {
    Telvaro::LldManager::getInstance()->resetForTest();
    Telvaro::KorvaniBoardManager::getInstance().resetForTest();
    isdnkit::test::portDoubles().reset();
    isdnkit::kitResetForTest();
    isdnkit::test::portDoubles().m_pBufferSource = &proxyBuffers();
}

} // namespace LldTest

#endif
