// The country (or line standard) whose analog line parameters a line
// follows, and the process-wide table of the accepted names.
#ifndef TELVARO_PSTN_COUNTRY_H
#define TELVARO_PSTN_COUNTRY_H

#include <telvaro/HashMapVector.h>
#include <telvaro/MemAllocator.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Telvaro {
namespace Pstn {

// A plain value: copied freely, not shared.
class Country {
public:
    // The stored numbers are compared and passed as numbers by the users of
    // the model: never renumber them.
    enum Type : std::int32_t {
        eFCC = 0, eTBR21, eARGENTINA, eAUSTRALIA, eAUSTRIA, eBAHRAIN, eBELGIUM, eBRAZIL, eBULGARIA, eCANADA,
        eCHILE = 10, eCHINA, eCOLUMBIA, eCROATIA, eCYPRUS, eCZECH, eDENMARK, eECUADOR, eEGYPT, eELSALVADOR,
        eFINLAND = 20, eFRANCE, eGERMANY, eGREECE, eGUAM, eHONGKONG, eHUNGARY, eICELAND, eINDIA, eINDONESIA,
        eIRELAND = 30, eISRAEL, eITALY, eJAPAN, eJORDAN, eKAZAKHSTAN, eKUWAIT, eLATVIA, eLEBANON, eLUXEMBOURG,
        eMACAO = 40, eMALAYSIA, eMALTA, eMEXICO, eMOROCCO, eNETHERLANDS, eNEWZEALAND, eNIGERIA, eNORWAY, eOMAN,
        ePAKISTAN = 50, ePERU, ePHILIPPINES, ePOLAND, ePORTUGAL, eROMANIA, eRUSSIA, eSAUDIARABIA, eSINGAPORE,
        eSLOVAKIA,
        eSLOVENIA = 60, eSOUTHAFRICA, eSOUTHKOREA, eSPAIN, eSWEDEN, eSWITZERLAND, eSYRIA, eTAIWAN, eTHAILAND, eUAE,
        eUK = 70, eUSA, eYEMEN,
        eINVALID = 73
    };

    // eINVALID.
    Country() : m_eValue(eINVALID) {}
    // Looks the whole name up in the table (exact and case-sensitive); a
    // name not in it (or null) raises the assertion "ite != mapCountry.end()"
    // and gives eINVALID.
    explicit Country(const char* in_szName);

    Type getValue() const { return m_eValue; }
    bool isValid() const { return m_eValue != eINVALID; }
    // The value's name from the table; "???Country???" (after the assertion
    // "mapCountry.size() > (size_t)m_eValue") for a value outside it.
    const char* c_str() const;

    bool operator==(const Country& in_other) const { return m_eValue == in_other.m_eValue; }
    bool operator!=(const Country& in_other) const { return m_eValue != in_other.m_eValue; }

private:
    Type m_eValue;
};

} // namespace Pstn
} // namespace Telvaro

// The table of country names: the entries in insertion order (the entry at
// position i holds the name of value i) with a hash index from name to
// position.  Built once, then only read, by any thread.
class CountryMap {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CountryMap")

    typedef Telvaro::HashMapVector<std::string, Telvaro::Pstn::Country::Type> Table;
    typedef Table::value_type Entry;

    // Inserts the 73 names in value order; a table of any other size raises
    // the assertion "this->size() == Country::eINVALID".
    CountryMap();
    ~CountryMap();

    // The process's table (registered as "CountryMap::Singleton"), built on
    // the first call.
    static CountryMap* getInstance();

    // Appends the entry and answers its position and true when the name is
    // new; otherwise the position of the entry already there and false.
    std::pair<std::size_t, bool> insert(const std::string& in_strName, Telvaro::Pstn::Country::Type in_eValue);
    // Position of the name, or size() when absent.
    std::size_t find(const std::string& in_strName) const;
    std::size_t size() const { return m_table.size(); }
    const Entry& operator[](std::size_t in_uiPosition) const { return m_table.at(in_uiPosition); }

private:
    CountryMap(const CountryMap&) = delete;
    CountryMap& operator=(const CountryMap&) = delete;

    Table m_table;
};

#endif
