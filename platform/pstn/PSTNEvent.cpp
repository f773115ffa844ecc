// The PSTN event base classes.
#include <pstn/PSTNEvent.h>

namespace Telvaro {

std::ostream& PSTNEvent::write(std::ostream& out) const { return out << "PSTNEvent(" << getType() << ")"; }

} // namespace Telvaro
