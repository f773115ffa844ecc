// The kit's stack buffer hooks, served by the stack buffer manager of the
// link-layer proxy.
#include "StackPort.h"

#include <TsLink3Proxy.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

// Bridges the kit's C buffer hooks to the buffer manager of the link-layer proxy singleton.
// Allocation hands back both a raw byte pointer and a reference number, and release and checking
// later go by that reference number alone. The hooks report 0 for success and -1 for failure.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.buffun")

using namespace Telvaro;

extern "C" {

int getbuf_telvaro(unsigned short in_usSize, unsigned char** out_ppBuf, unsigned short* out_pRefnum,
                   const char* in_szOrigin, int in_iLine) {
    TsLinkBuffer* pBuf = TsLink3Proxy::getInstance()->getBufferManager().getBuffer(
        in_usSize, in_szOrigin, static_cast<unsigned long>(in_iLine < 0 ? 0 : in_iLine));
    if (pBuf == nullptr) {
        Assertion(false, "!pBuf.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return -1;
    }
    if (out_pRefnum != nullptr) *out_pRefnum = pBuf->m_usReferenceId;
    // The reference number is written even when check() fails; the caller then gets a null buffer
    // pointer with a return of 0.
    if (out_ppBuf != nullptr) *out_ppBuf = pBuf->check() ? pBuf->m_pucBuffer : nullptr;
    return 0;
}

int lldgetbuf_telvaro(unsigned short in_usSize, unsigned char** out_ppBuf, unsigned short* out_pRefnum) {
    return getbuf_telvaro(in_usSize, out_ppBuf, out_pRefnum, "lldgetbug_telvaro", 0);
}

// The second argument is ignored, so release depends only on the reference number.
int freebuf(unsigned short in_usRefnum, unsigned short) {
    return TsLink3Proxy::getInstance()->getBufferManager().freeBuffer(in_usRefnum) ? 0 : -1;
}

int checkbuf(unsigned short in_usRefnum) {
    return TsLink3Proxy::getInstance()->getBufferManager().checkBuffer(in_usRefnum) ? 0 : -1;
}

int checkL4CeL3Msg_telvaro(l4_ce_l3_msg*, int, int) {
    return 0;
}

} // extern "C"
