/*
 * Maps run modes to their text names and back; parsing ignores case, so "Production" gives
 * RUN_MODE_PRODUCTION, and null or other text gives RUN_MODE_UNDEF.
 */
#include <telvaro/RunMode.h>

#include <strings.h>

namespace Telvaro {

namespace {
const char* const s_szProduction = "production";
const char* const s_szDevelopment = "development";
} // namespace

const char* getRunModeString(RunMode in_mode) {
    switch (in_mode) {
    case RUN_MODE_PRODUCTION:
        return s_szProduction;
    case RUN_MODE_DEVELOPMENT:
        return s_szDevelopment;
    case RUN_MODE_UNDEF:
        return "undef";
    }
    // Reached only for a value outside the three enumerators.
    return "RunMode???";
}

RunMode parseRunModeString(const char* in_szText) {
    if (!in_szText) return RUN_MODE_UNDEF;
    if (::strcasecmp(in_szText, s_szProduction) == 0) return RUN_MODE_PRODUCTION;
    if (::strcasecmp(in_szText, s_szDevelopment) == 0) return RUN_MODE_DEVELOPMENT;
    return RUN_MODE_UNDEF;
}

} // namespace Telvaro
