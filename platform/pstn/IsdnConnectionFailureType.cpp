// The ISDN detail of a call-engine failure (a Q.931 cause value).
#include <pstn/IsdnConnectionFailureType.h>

namespace PSTN {
namespace ISDN {

IsdnConnectionFailureType::~IsdnConnectionFailureType() {}

Telvaro::Cloneable* IsdnConnectionFailureType::clone() const { return new IsdnConnectionFailureType(m_eCause); }

std::ostream& IsdnConnectionFailureType::write(std::ostream& out) const {
    return out << "Q.931 cause " << static_cast<int>(m_eCause);
}

} // namespace ISDN
} // namespace PSTN
