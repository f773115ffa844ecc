#include <telvaro/DateTime.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <algorithm>
#include <ctime>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.DateTimeDirectory")

namespace Telvaro {

const char* const DateTimeDirectory::s_szFormat = "%Y/%m%B/%d/%H";

namespace {

// Formats the time (the current one, taken afresh on every attempt, when
// in_pFixedTime is null) into io_strName, doubling the room each time the
// text does not fit.
void formNameAt(std::string& io_strName, const std::time_t* in_pFixedTime) {
    const unsigned uiMaxTries = 5;
    std::string::size_type uiSize = std::max<std::string::size_type>(256, io_strName.capacity());
    unsigned uiNumTries = 0;
    for (; uiNumTries < uiMaxTries; ++uiNumTries, uiSize *= 2) {
        io_strName.assign(uiSize, '\0');
        const std::time_t now = in_pFixedTime ? *in_pFixedTime : std::time(nullptr);
        struct tm localTime;
        if (!localtime_r(&now, &localTime)) continue;
        const std::size_t uiLength = std::strftime(&io_strName[0], io_strName.size(), DateTimeDirectory::s_szFormat,
                                                   &localTime);
        if (uiLength != 0) {
            io_strName.resize(uiLength);
            return;
        }
    }
    io_strName.clear();
    Assertion(uiNumTries < uiMaxTries, "uiNumTries < uiMaxTries", __FILE__, __LINE__);
}

} // namespace

void DateTimeDirectory::formName(std::string& io_strName) { formNameAt(io_strName, nullptr); }

void DateTimeDirectory::formName(std::string& io_strName, std::time_t in_time) { formNameAt(io_strName, &in_time); }

} // namespace Telvaro
