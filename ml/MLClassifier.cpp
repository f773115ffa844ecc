// Classifier results: text form, parsing and sorting.
#include <telvaro/MLClassifier.h>

#include <telvaro/Logger.h>

#include <algorithm>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.Classifier")

namespace Telvaro {
namespace MachineLearning {

// The text form is name=value, for example cat=0.75.
std::ostream& Classifier::SingleOutputResult::write(std::ostream& out) const {
    return out << m_strName << '=' << m_dValue;
}

// Spaces before the name are skipped, and the name then runs up to the first '=', so it may
// contain inner or trailing spaces. An empty name, or reaching the end without '=', sets failbit.
// For example, "  cat=0.75" gives name "cat" and value 0.75, and a value that does not parse
// leaves 0.
std::istream& Classifier::SingleOutputResult::read(std::istream& in) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "Classifier::SingleOutputResult::read");
    m_strName.clear();
    m_dValue = 0.0;
    while (in.good() && in.peek() == ' ') in.get();
    while (in.good()) {
        const int c = in.peek();
        if (c == '=' || c == std::char_traits<char>::eof()) break;
        m_strName.push_back(static_cast<char>(in.get()));
    }
    if (m_strName.empty() || !in.good()) {
        in.setstate(std::ios_base::failbit);
        return in;
    }
    in.get();
    in >> m_dValue;
    if (in.fail()) m_dValue = 0.0;
    return in;
}

// Only the values are zeroed, so the names and their order stay.
void Classifier::Result::reset() {
    for (SingleOutputResult& r : *this) r.m_dValue = 0.0;
}

bool Classifier::Result::addEntry(const char* in_szName, double in_dValue) {
    push_back(SingleOutputResult(in_szName, in_dValue));
    return true;
}

// Always returns true. The order comes entirely from the two comparison functors.
bool Classifier::Result::sort(bool in_bDescending) {
    if (in_bDescending)
        std::sort(begin(), end(), ResultDescendingSort());
    else
        std::sort(begin(), end(), ResultAscendingSort());
    return true;
}

std::ostream& Classifier::Result::write(std::ostream& out) const {
    for (const SingleOutputResult& r : *this) {
        r.write(out);
        out << "\n";
    }
    return out;
}

// Parses one entry per line. The first line that does not parse, including an empty one, sets
// failbit on the caller's stream and stops reading. Entries from earlier lines are kept. A final
// line without a newline is still read, because getline then sets only eofbit.
std::istream& Classifier::Result::read(std::istream& in) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "Classifier::Result::read");
    clear();
    std::string strLine;
    while (in.rdstate() == std::ios_base::goodbit) {
        std::getline(in, strLine);
        if (in.fail()) break;
        std::istringstream line(strLine);
        line.clear();
        SingleOutputResult entry;
        entry.read(line);
        if (line.fail()) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "Error parsing line " << strLine);
            in.setstate(std::ios_base::failbit);
            break;
        }
        push_back(entry);
    }
    return in;
}

} // namespace MachineLearning
} // namespace Telvaro
