// A board channel's identity from its name, "<interface>:<channel>" as
// KorvaniBoardManager::Channel::toString writes it.
#ifndef KORVANI_KORVANICHANNELNAME_H
#define KORVANI_KORVANICHANNELNAME_H

#include <korvani/Korvani.h>

namespace Telvaro {

// A name whose part after the last ':' is not a channel number (1 to 6
// decimal digits) is taken whole as the interface name, with channel 0; a
// null name gives an empty channel.
KorvaniBoardManager::Channel korvaniChannelFromName(const char* in_szName);

} // namespace Telvaro

#endif
