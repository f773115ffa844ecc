// Refusing negative numbers for unsigned settings (see UnsignedValue.h).
#include <telvaro/UnsignedValue.h>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <cctype>
#include <typeinfo>

namespace Telvaro {

namespace po = boost::program_options;

namespace {

// Only these five unsigned integer types count. An option bound to any other type, signed or not,
// is never checked for a minus sign.
bool isUnsignedType(const std::type_info& in_type) {
    return in_type == typeid(unsigned char) || in_type == typeid(unsigned short) || in_type == typeid(unsigned int) ||
           in_type == typeid(unsigned long) || in_type == typeid(unsigned long long);
}

} // namespace

// Looks only at the first non-space character. For example, "  -5" and "-0" give true, "5-" gives
// false, and an empty or all-space text gives false.
bool isNegativeNumberText(const std::string& in_strText) {
    for (char c : in_strText) {
        if (!std::isspace(static_cast<unsigned char>(c))) return c == '-';
    }
    return false;
}

// Checks each value of each registered option that has a matching description entry and an
// unsigned typed value. It throws on the first negative value found, so later options are not
// examined.
void refuseNegativeUnsignedOptions(const po::parsed_options& in_parsed) {
    if (!in_parsed.description) return;
    for (const po::option& option : in_parsed.options) {
        // Unregistered options and options without a key have no description to look up, so they
        // are skipped.
        if (option.unregistered || option.string_key.empty()) continue;
        const po::option_description* pDescription = in_parsed.description->find_nothrow(option.string_key, false);
        if (!pDescription) continue;
        const po::typed_value_base* pTyped = dynamic_cast<const po::typed_value_base*>(pDescription->semantic().get());
        if (!pTyped || !isUnsignedType(pTyped->value_type())) continue;
        for (const std::string& strValue : option.value) {
            if (isNegativeNumberText(strValue)) {
                po::validation_error error(po::validation_error::invalid_option_value, option.string_key, strValue);
                // The allow_long prefix makes the error message name the option in its long "--"
                // form.
                error.set_prefix(po::command_line_style::allow_long);
                error.set_substitute("value", strValue);
                throw error;
            }
        }
    }
}

} // namespace Telvaro
