// The factory of the analog FXO line driver (type 0x51F1), which the PSTN
// road registers for analog boards.  The FXO line driver itself belongs to
// the analog line drivers, not built yet: until then the factory makes no
// driver and says so, and the loader holds nothing for the line.
#ifndef LLD_LLDNIKORVANIFXO_H
#define LLD_LLDNIKORVANIFXO_H

#include "LldManager.h"

namespace Telvaro {

class LldFactoryNiKorvaniFXO : public virtual LldFactoryNi {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldFactoryNiT")
    Lld::Class getClass() const override { return Lld::NI_CLASS; }
    LldPtr create(unsigned char in_ucInterface, const Pstn::InterfaceConfig& in_config,
                  const TSHandle<Pstn::CallControlConfig>& in_hCallControl) const override;
    LldPtr create(unsigned char in_ucInterface) const override;
};

} // namespace Telvaro

#endif
