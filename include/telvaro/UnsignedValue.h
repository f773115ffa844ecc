// Reading unsigned settings from outside (files, command lines) without
// letting a negative number wrap round.  A stream, and boost::lexical_cast
// behind boost::program_options, read "-5" into an unsigned type as
// 2^N - 5 without a word: a setting of "-5" epochs would mean 2^64 - 5.
//
//     unsigned int ui;
//     if (!readUnsigned(in, ui)) ...              // "-5": fails, nothing read
//     refuseNegativeUnsignedOptions(parsed);       // before po::store
#ifndef TELVARO_UNSIGNEDVALUE_H
#define TELVARO_UNSIGNEDVALUE_H

#include <boost/program_options/parsers.hpp>

#include <istream>
#include <string>

namespace Telvaro {

// True when the text, after leading white space, begins with a minus sign:
// a number an unsigned setting must refuse.
bool isNegativeNumberText(const std::string& in_strText);

// Skips white space, then reads one number as operator>> does; fails (the
// stream's failbit set) on a minus sign, which is left unread.
template <class T>
bool readUnsigned(std::istream& in, T& out_value) {
    in >> std::ws;
    if (in.peek() == '-') {
        in.setstate(std::ios_base::failbit);
        return false;
    }
    return static_cast<bool>(in >> out_value);
}

// Throws boost::program_options::validation_error (invalid_option_value,
// naming the option and the text) when an option whose value is of an
// unsigned integer type was given a negative number.  Call it on the parsed
// command line before storing it.
void refuseNegativeUnsignedOptions(const boost::program_options::parsed_options& in_parsed);

} // namespace Telvaro

#endif
