// The ISDN detail of a call-engine failure: the Q.931 cause that ended or
// refused the call.  Engines attach it to a ConnectionFailureType; readers
// recognise it by its dynamic type.
#ifndef PSTN_ISDNCONNECTIONFAILURETYPE_H
#define PSTN_ISDNCONNECTIONFAILURETYPE_H

#include <telvaro/ConnectionFailureType.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Q931CauseValue.h>

#include <ostream>

namespace PSTN {
namespace ISDN {

class IsdnConnectionFailureType : public Telvaro::ConnectionFailureImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("IsdnConnectionFailureType")

    explicit IsdnConnectionFailureType(Telvaro::PSTN::ISDN::Q931CauseValue in_eCause) : m_eCause(in_eCause) {}
    ~IsdnConnectionFailureType() override;

    Telvaro::PSTN::ISDN::Q931CauseValue getCause() const { return m_eCause; }
    Telvaro::Cloneable* clone() const override;
    // "Q.931 cause <n>".
    std::ostream& write(std::ostream& out) const override;

private:
    Telvaro::PSTN::ISDN::Q931CauseValue m_eCause;
};

} // namespace ISDN
} // namespace PSTN

#endif
