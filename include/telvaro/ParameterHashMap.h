// A writable, printable configuration over a hash map of whole parameter
// names; configuration records of other libraries derive from it.
#ifndef TELVARO_PARAMETERHASHMAP_H
#define TELVARO_PARAMETERHASHMAP_H

#include <telvaro/Configuration.h>
#include <telvaro/Object.h>
#include <telvaro/ParameterValue.h>

#include <ostream>
#include <string>
#include <unordered_map>

namespace Telvaro {

// Writes every entry of a hash map, in the map's iteration order, as the
// key, a blank and the value; entries are separated by an end-of-line that
// also flushes the stream, and nothing follows the last one.
template <class K, class V, class H, class P, class A>
std::ostream& operator<<(std::ostream& out, const std::unordered_map<K, V, H, P, A>& in_map) {
    bool bFirst = true;
    for (const auto& entry : in_map) {
        if (!bFirst) out << std::endl;
        bFirst = false;
        out << entry.first << ' ' << entry.second;
    }
    return out;
}

typedef std::unordered_map<std::string, ParameterValue> ParameterHashMapBase;

// The map itself is the only state; users may also use the map interface
// directly.  Not locked: one thread at a time, or guarded by the owner.
class ParameterHashMap : public virtual Configuration,
                         public virtual OutputStreamable,
                         public ParameterHashMapBase {
public:
    ParameterHashMap() {}
    ParameterHashMap(const ParameterHashMap& in_other) : Object(), ROConfiguration(), Configuration(), OutputStreamable(),
          ParameterHashMapBase(in_other) {}
    ParameterHashMap& operator=(const ParameterHashMap& in_other) {
        ParameterHashMapBase::operator=(in_other);
        return *this;
    }
    ~ParameterHashMap() override;

    // A name not held gives UNDEF_TYPE.  A null name is refused with an
    // assertion and leaves out_value as it was.
    void getParameter(const char* in_szParamName, ParameterValue& out_value) const override;
    // Stores (or replaces) the value; true.  A null name is refused with an
    // assertion and false.
    bool setParameter(const char* in_szParamName, const ParameterValue& in_value) override;

    std::ostream& write(std::ostream& out) const override;
};

inline std::ostream& operator<<(std::ostream& out, const ParameterHashMap& in_map) { return in_map.write(out); }

} // namespace Telvaro

#endif
