/*
 * Only sets up the file-scope logger for KorvaniEvent; no members are defined here.
 */
#include "KorvaniEvent.h"

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.KorvaniEvent")
