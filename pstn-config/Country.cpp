/*
 * Maps country names to Country::Type values and back through the CountryMap singleton. The
 * singleton is filled once from a name table kept in value order, so a value is also its entry's
 * position. Country's constructor looks a name up and keeps eINVALID when the name is null or
 * unknown; c_str turns the value back into its name by index. A file-scope pointer makes the
 * singleton exist as soon as the library is loaded, instead of on its first use.
 */
#include <telvaro/pstn/Country.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/SingletonRegistry.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.Country")

namespace {
// In value order: the name at position i is the name of value i.
const char* const s_aszCountryNames[] = {
    "FCC",         "TBR21",       "ARGENTINA",  "AUSTRALIA",   "AUSTRIA",     "BAHRAIN",     "BELGIUM",
    "BRAZIL",      "BULGARIA",    "CANADA",     "CHILE",       "CHINA",       "COLUMBIA",    "CROATIA",
    "CYPRUS",      "CZECH",       "DENMARK",    "ECUADOR",     "EGYPT",       "ELSALVADOR",  "FINLAND",
    "FRANCE",      "GERMANY",     "GREECE",     "GUAM",        "HONGKONG",    "HUNGARY",     "ICELAND",
    "INDIA",       "INDONESIA",   "IRELAND",    "ISRAEL",      "ITALY",       "JAPAN",       "JORDAN",
    "KAZAKHSTAN",  "KUWAIT",      "LATVIA",     "LEBANON",     "LUXEMBOURG",  "MACAO",       "MALAYSIA",
    "MALTA",       "MEXICO",      "MOROCCO",    "NETHERLANDS", "NEWZEALAND",  "NIGERIA",     "NORWAY",
    "OMAN",        "PAKISTAN",    "PERU",       "PHILIPPINES", "POLAND",      "PORTUGAL",    "ROMANIA",
    "RUSSIA",      "SAUDIARABIA", "SINGAPORE",  "SLOVAKIA",    "SLOVENIA",    "SOUTHAFRICA", "SOUTHKOREA",
    "SPAIN",       "SWEDEN",      "SWITZERLAND", "SYRIA",      "TAIWAN",      "THAILAND",    "UAE",
    "UK",          "USA",         "YEMEN",
};
// Checked at compile time: the table has exactly one name per value below eINVALID, which makes
// eINVALID one past the last valid value.
static_assert(sizeof(s_aszCountryNames) / sizeof(s_aszCountryNames[0]) ==
                  static_cast<std::size_t>(Telvaro::Pstn::Country::eINVALID),
              "one name per country value");

// The table exists once the library is loaded.
[[maybe_unused]] CountryMap* const s_pForceCountryMap = CountryMap::getInstance();
} // namespace

// Each name is inserted with its position as its value. The assertion afterwards also catches a
// name the table did not add, for example a repeated one, because that leaves the size below
// eINVALID.
CountryMap::CountryMap() {
    std::int32_t iValue = 0;
    for (const char* szName : s_aszCountryNames) {
        insert(szName, static_cast<Telvaro::Pstn::Country::Type>(iValue));
        ++iValue;
    }
    Telvaro::Assertion(this->size() == Telvaro::Pstn::Country::eINVALID, "this->size() == Country::eINVALID",
                       *fileScopeLogger(), __FILE__, __LINE__);
}

CountryMap::~CountryMap() {}

// A function-local static, so the CountryMap is built and registered only once, on the first call,
// even when several threads make that call at the same time.
CountryMap* CountryMap::getInstance() {
    static CountryMap* const s_pInstance =
        Telvaro::registerEagerSingleton(new CountryMap, "CountryMap::Singleton");
    return s_pInstance;
}

// Returns the position of the entry and whether the entry was new, as the standard map insert
// does.
std::pair<std::size_t, bool> CountryMap::insert(const std::string& in_strName, Telvaro::Pstn::Country::Type in_eValue) {
    const auto result = m_table.insert(in_strName, in_eValue);
    return std::make_pair(result.first.getIndex(), result.second);
}

std::size_t CountryMap::find(const std::string& in_strName) const {
    return m_table.indexOf(in_strName);
}

namespace Telvaro {
namespace Pstn {

Country::Country(const char* in_szName) : m_eValue(eINVALID) {
    const CountryMap& mapCountry = *CountryMap::getInstance();
    // A null name is treated like an unknown one: it takes the end index, so the assertion fires
    // and m_eValue stays eINVALID.
    const std::size_t ite = in_szName ? mapCountry.find(in_szName) : mapCountry.size();
    const std::size_t end = mapCountry.size();
    Assertion(ite != end, "ite != mapCountry.end()", *fileScopeLogger(), __FILE__, __LINE__);
    if (ite != end) m_eValue = mapCountry[ite].second;
}

const char* Country::c_str() const {
    const CountryMap& mapCountry = *CountryMap::getInstance();
    const bool bInTable = m_eValue >= 0 && mapCountry.size() > static_cast<std::size_t>(m_eValue);
    Assertion(bInTable, "mapCountry.size() > (size_t)m_eValue", *fileScopeLogger(), __FILE__, __LINE__);
    if (!bInTable) return "???Country???";
    return mapCountry[static_cast<std::size_t>(m_eValue)].first.c_str();
}

} // namespace Pstn
} // namespace Telvaro
