// The country table and the Country value.
#include <telvaro/pstn/Country.h>

#include <telvaro/SingletonRegistry.h>

#include "ConventionTable.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace Telvaro {
namespace Pstn {
namespace Test {
namespace {

// Logger under which the Country class reports its failed assertions.
const char* const s_szCountryLogger = "voxmantle.pstn.config.Country";

// The contracted list, in value order.
const char* const s_aszNames[] = {
    "FCC",        "TBR21",      "ARGENTINA",   "AUSTRALIA",  "AUSTRIA",     "BAHRAIN",     "BELGIUM",
    "BRAZIL",     "BULGARIA",   "CANADA",      "CHILE",      "CHINA",       "COLUMBIA",    "CROATIA",
    "CYPRUS",     "CZECH",      "DENMARK",     "ECUADOR",    "EGYPT",       "ELSALVADOR",  "FINLAND",
    "FRANCE",     "GERMANY",    "GREECE",      "GUAM",       "HONGKONG",    "HUNGARY",     "ICELAND",
    "INDIA",      "INDONESIA",  "IRELAND",     "ISRAEL",     "ITALY",       "JAPAN",       "JORDAN",
    "KAZAKHSTAN", "KUWAIT",     "LATVIA",      "LEBANON",    "LUXEMBOURG",  "MACAO",       "MALAYSIA",
    "MALTA",      "MEXICO",     "MOROCCO",     "NETHERLANDS", "NEWZEALAND", "NIGERIA",     "NORWAY",
    "OMAN",       "PAKISTAN",   "PERU",        "PHILIPPINES", "POLAND",     "PORTUGAL",    "ROMANIA",
    "RUSSIA",     "SAUDIARABIA", "SINGAPORE",  "SLOVAKIA",   "SLOVENIA",    "SOUTHAFRICA", "SOUTHKOREA",
    "SPAIN",      "SWEDEN",     "SWITZERLAND", "SYRIA",      "TAIWAN",      "THAILAND",    "UAE",
    "UK",         "USA",        "YEMEN",
};

// Each name parses to its array index as value, and c_str gives back the same text. The size check
// keeps the loop bound of 73 in step with the array.
TEST(CountryTest, EveryNameGivesItsPositionAndComesBackUnchanged) {
    ASSERT_EQ(73u, sizeof(s_aszNames) / sizeof(s_aszNames[0]));
    Telvaro::Test::LogCapture capture;
    for (std::size_t i = 0; i < 73; ++i) {
        const Country country(s_aszNames[i]);
        EXPECT_TRUE(country.isValid()) << s_aszNames[i];
        EXPECT_EQ(static_cast<std::int32_t>(i), country.getValue()) << s_aszNames[i];
        EXPECT_STREQ(s_aszNames[i], country.c_str());
    }
    EXPECT_EQ(0u, capture.count("", "Assertion failed")) << capture.dump();
}

// The singleton table holds (name, value) pairs in value order. find returns a name's index, or
// size() when the name is absent, as for Atlantis.
TEST(CountryTest, TableHoldsTheNamesInValueOrder) {
    const CountryMap& table = *CountryMap::getInstance();
    ASSERT_EQ(73u, table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(s_aszNames[i], table[i].first);
        EXPECT_EQ(static_cast<std::int32_t>(i), table[i].second);
        EXPECT_EQ(i, table.find(s_aszNames[i]));
    }
    EXPECT_EQ(table.size(), table.find("Atlantis"));
}

// Matching is exact and case-sensitive: lower or mixed case, added spaces, an empty name and even
// the placeholder text are all invalid. A fresh capture per name makes the count one assertion per
// name.
TEST(CountryTest, NamesOutsideTheTableAreInvalidWithOneAssertionEach) {
    for (const char* szName : {"usa", "", "U.S.A.", "France", "FRANCE ", " UK", "INVALID", "???Country???"}) {
        Telvaro::Test::LogCapture capture;
        const Country country(szName);
        EXPECT_FALSE(country.isValid()) << szName;
        EXPECT_EQ(Country::eINVALID, country.getValue()) << szName;
        EXPECT_EQ(1u, capture.count(s_szCountryLogger, assertionText("ite != mapCountry.end()"), ERROR_LOG_LEVEL))
            << szName << capture.dump();
    }
    Telvaro::Test::LogCapture capture;
    // A null name is invalid too, with the same single assertion.
    EXPECT_FALSE(Country(nullptr).isValid());
    EXPECT_EQ(1u, capture.count(s_szCountryLogger, assertionText("ite != mapCountry.end()")));
}

// The list's Country objects are built before the loop, so the assertion from parsing Narnia falls
// outside each capture and only the one from c_str is counted. An invalid value lies outside the
// table, so the placeholder text is returned.
TEST(CountryTest, NameOfAnInvalidValueIsThePlaceholder) {
    for (const Country& country : {Country(), Country("Narnia")}) {
        Telvaro::Test::LogCapture capture;
        EXPECT_STREQ("???Country???", country.c_str());
        EXPECT_EQ(1u, capture.count(s_szCountryLogger, assertionText("mapCountry.size() > (size_t)m_eValue"),
                                    ERROR_LOG_LEVEL))
            << capture.dump();
    }
}

// Copying keeps the value; assigning another country changes only the copy.
TEST(CountryTest, CountryIsACopyableValue) {
    const Country france("FRANCE");
    Country copy = france;
    EXPECT_EQ(france, copy);
    copy = Country("UK");
    EXPECT_NE(france, copy);
    EXPECT_EQ(Country::eFRANCE, france.getValue());
}

// getInstance gives the same table each time, and registering a second CountryMap under the same
// name returns the one already registered.
TEST(CountryTest, OneTablePerProcess) {
    CountryMap* pTable = CountryMap::getInstance();
    EXPECT_EQ(pTable, CountryMap::getInstance());
    // What another library of the process building its own table gets.
    EXPECT_EQ(pTable, registerEagerSingleton(new CountryMap(), "CountryMap::Singleton"));
}

} // namespace
} // namespace Test
} // namespace Pstn
} // namespace Telvaro
