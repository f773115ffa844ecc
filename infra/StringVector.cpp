/*
 * Wraps a Base container of std::string: every constructor, assignment and mutator shown here
 * passes straight through to Base, so the element rules are Base's. The only added behaviour is a
 * stream operator that writes the elements on one line, separated by spaces.
 */
#include <telvaro/StringVector.h>

#include <utility>

namespace Telvaro {

StringVector::StringVector() {}

StringVector::StringVector(size_type in_uiCount) : Base(in_uiCount) {}

StringVector::StringVector(size_type in_uiCount, const std::string& in_strValue) : Base(in_uiCount, in_strValue) {}

StringVector::StringVector(std::initializer_list<std::string> in_list) : Base(in_list) {}

StringVector::StringVector(const StringVector& in_other) : Base(in_other) {}

StringVector::StringVector(StringVector&& in_other) noexcept : Base(std::move(in_other)) {}

StringVector::~StringVector() {}

StringVector& StringVector::operator=(const StringVector& in_other) {
    // Self-assignment is skipped, so Base is never asked to copy from itself.
    if (this != &in_other) Base::operator=(in_other);
    return *this;
}

StringVector& StringVector::operator=(StringVector&& in_other) noexcept {
    // The self-move guard keeps a vector moved into itself from losing its contents.
    if (this != &in_other) Base::operator=(std::move(in_other));
    return *this;
}

void StringVector::reserve(size_type in_uiCount) { Base::reserve(in_uiCount); }

void StringVector::push_back(const std::string& in_strValue) { Base::push_back(in_strValue); }

void StringVector::clear() noexcept { Base::clear(); }

void StringVector::resize(size_type in_uiCount) { Base::resize(in_uiCount); }

void StringVector::resize(size_type in_uiCount, const std::string& in_strValue) {
    Base::resize(in_uiCount, in_strValue);
}

// Writes a single space between elements and none after the last. For example, {"a","b","c"} gives
// "a b c", and an empty vector writes nothing. Elements are not quoted, so {"a b"} and {"a","b"}
// print the same.
std::ostream& operator<<(std::ostream& out, const StringVector& in_vStrings) {
    for (StringVector::size_type i = 0; i < in_vStrings.size(); ++i) {
        if (i) out << ' ';
        out << in_vStrings[i];
    }
    return out;
}

} // namespace Telvaro
