// What one classification produces: an ordered list of named values, one
// per class.  Classifiers add one entry per class when configured and
// overwrite the values by position afterwards.
//
// Text form: one line per entry, name '=' value, each ended by "\n"; the
// value in the stream's current number format.
//
//   Classifier::Result r;
//   r.addEntry("busy", 0.0); r.addEntry("dial", 0.0);
//   r[1].m_dValue = 0.8;
//   std::cout << r;          // busy=0\ndial=0.8\n
//
// Not locked.
#ifndef TELVARO_MLCLASSIFIER_H
#define TELVARO_MLCLASSIFIER_H

#include <telvaro/Object.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

struct Classifier {
    class SingleOutputResult : public OutputStreamable, public InputStreamable {
    public:
        SingleOutputResult() : m_strName("???"), m_dValue(0.0) {}
        SingleOutputResult(const char* in_szName, double in_dValue)
            : m_strName(in_szName ? in_szName : ""), m_dValue(in_dValue) {}
        SingleOutputResult(const SingleOutputResult& in_other)
            : Object(), OutputStreamable(), InputStreamable(), m_strName(in_other.m_strName),
              m_dValue(in_other.m_dValue) {}
        SingleOutputResult& operator=(const SingleOutputResult& in_other) {
            m_strName = in_other.m_strName;
            m_dValue = in_other.m_dValue;
            return *this;
        }
        ~SingleOutputResult() override {}

        // name=value, no line end.
        std::ostream& write(std::ostream& out) const override;
        // Leading blanks skipped; the name runs up to '='; then a number.
        // failbit for an empty name or no '='; a bad number leaves 0.0.
        std::istream& read(std::istream& in) override;

        std::string m_strName;
        double m_dValue;
    };

    class Result : public virtual OutputStreamable,
                   public virtual InputStreamable,
                   public std::vector<SingleOutputResult> {
    public:
        Result() {}
        Result(const Result& in_other)
            : Object(), OutputStreamable(), InputStreamable(), std::vector<SingleOutputResult>(in_other) {}
        Result& operator=(const Result& in_other) {
            std::vector<SingleOutputResult>::operator=(in_other);
            return *this;
        }
        ~Result() override {}

        // Every value 0.0; names and count stay.
        void reset();
        bool addEntry(const char* in_szName, double in_dValue);
        // By value, descending when true; not stable.
        bool sort(bool in_bDescending);

        std::ostream& write(std::ostream& out) const override;
        // Replaces the entries by the lines of the text; a line that does
        // not parse ends the read (DEBUG "Error parsing line ...", failbit)
        // and keeps the entries before it.
        std::istream& read(std::istream& in) override;
    };
};

struct ResultAscendingSort {
    bool operator()(const Classifier::SingleOutputResult& a, const Classifier::SingleOutputResult& b) const {
        return a.m_dValue < b.m_dValue;
    }
};
struct ResultDescendingSort {
    bool operator()(const Classifier::SingleOutputResult& a, const Classifier::SingleOutputResult& b) const {
        return a.m_dValue > b.m_dValue;
    }
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
