/*
 * Routes every heap allocation and release of ErrorStringImpl, including the copies clone makes,
 * through DefaultStaticMemAllocator under the account "ErrorStringImpl", and gives each BasicEvent
 * type code a name for logging.
 */
#include <telvaro/Object.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Exception")

namespace Telvaro {

namespace {
const char* const s_szErrorStringImplAccount = "ErrorStringImpl";
}

void* ErrorStringImpl::operator new(std::size_t in_uiSize) {
    return DefaultStaticMemAllocator::allocate(in_uiSize, s_szErrorStringImplAccount);
}

void ErrorStringImpl::operator delete(void* in_p, std::size_t in_uiSize) {
    DefaultStaticMemAllocator::deallocate(in_p, in_uiSize, s_szErrorStringImplAccount);
}

Cloneable* ErrorStringImpl::clone() const { return new ErrorStringImpl(m_strText); }

const char* BasicEvent::getTypeString(int in_iType) {
    switch (in_iType) {
    case eUNDEF: return "eUNDEF";
    case eSTART: return "eSTART";
    case eSTOP: return "eSTOP";
    case eKILL: return "eKILL";
    case ePROXY_DTOR: return "ePROXY_DTOR";
    // Any other code gets this placeholder instead of a null pointer.
    default: return "BasicEvent=???";
    }
}

} // namespace Telvaro
