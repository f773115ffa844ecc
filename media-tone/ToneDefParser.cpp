// The tone-definition language, read with Boost.Spirit classic: a skip
// grammar for blanks and comments, the grammar of a tone text whose actions
// build the tone's events and sequences, the grammar of a tolerance text,
// and the reporters that log a missing token where one is required.
//
// Ordered choice and the actions' order are part of the language: an
// alternative that fails gives its input back, but what its actions did
// stays (an event built and dropped, a reporter line written); the
// alternative that succeeds builds its objects afresh.  The objects under
// construction live in the grammar's State: the one a production uses is
// always the last one made, which is the one of the path that succeeded.
#include <telvaro/media/ToneDefParser.h>

#include <telvaro/Assertion.h>
#include <telvaro/Handle.h>
#include <telvaro/Logger.h>

// Spirit Classic keeps each grammar's definitions in a vector it frees and
// looks at again through a shared count; GCC 12 at -O2 and above reports that
// as a use after free (a false report inside Boost, seen only once inlined).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_exceptions.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>

#include <cstring>
#include <limits>
#include <mutex>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.tone.ToneDefParser")

namespace Telvaro {
namespace Media {

namespace sp = boost::spirit::classic;

namespace {

// Position iterator over the raw text: it tracks the file name, line and column used in every
// error report, with a tab counting as s_iTabWidth columns.
typedef sp::position_iterator<const char*> Iterator;
const int s_iTabWidth = 4;

// One process-wide lock: the grammar library shares object ids and cached
// rule sets between grammar objects without locking.
std::mutex& grammarMutex() {
    static std::mutex s_mutex;
    return s_mutex;
}

// A parser placed where a token is required: consumes nothing, logs the
// column of the first character after the last token read, and fails.
class ToneDefParserErrorReporter : public sp::parser<ToneDefParserErrorReporter> {
public:
    typedef ToneDefParserErrorReporter self_t;
    template <typename ScannerT>
    struct result {
        typedef typename sp::match_result<ScannerT, sp::nil_t>::type type;
    };

    explicit ToneDefParserErrorReporter(const char* in_szMessage) : m_szMessage(in_szMessage) {}

    template <typename ScannerT>
    typename sp::parser_result<self_t, ScannerT>::type parse(ScannerT const& scan) const {
        // position.file holds the tone name, which parse() sets when it builds the iterator.
        const sp::file_position& position = scan.first.get_position();
        TELVARO_LOG_ERROR(*fileScopeLogger(), "syntax error:<toneName=\"" << position.file << "\" column=\""
                                                                          << position.column << "\"/> "
                                                                          << m_szMessage);
        return scan.no_match();
    }

private:
    const char* m_szMessage;
};

// Each stands as the second branch of "token | reporter", so it runs only after the token itself
// failed to match, and its failure then fails the enclosing sequence.
const ToneDefParserErrorReporter error_missing_eol("Expecting 'EOL', but found something else.");
const ToneDefParserErrorReporter error_missing_parenthesis("Expecting ')', but found something else.");
const ToneDefParserErrorReporter error_missing_slash("Expecting '/' duration, but found something else.");
const ToneDefParserErrorReporter error_missing_duration("Missing expected duration, but found something else.");
const ToneDefParserErrorReporter error_missing_curly_bracket("Expecting '}', but found something else.");

// Descriptor carried by the parser_error that actions throw; parse() reads it back through
// getDescription when it logs the error.
class ToneDefErrorDescription : public virtual Object {
public:
    ~ToneDefErrorDescription() override {}
    virtual std::string getDescription() const = 0;
};

typedef Handle<ToneDefErrorDescription, ReferenceCount> ErrorDescriptionHandle;

// Thrown by actions: the grammar's own error, with no place in the text.
class ToneDefParserExceptionWithoutLocation : public sp::parser_error<ErrorDescriptionHandle, sp::file_position> {
public:
    class ErrorDescription : public ToneDefErrorDescription {
    public:
        explicit ErrorDescription(const std::string& in_strMessage) : m_strMessage(in_strMessage) {}
        std::string getDescription() const override { return m_strMessage; }

    private:
        std::string m_strMessage;
    };

    // The position is default-built, so its line is 1, and parse() reports in_ulFirstLine + 1 - 1,
    // the tone's first line.
    explicit ToneDefParserExceptionWithoutLocation(const char* in_szMessage)
        : sp::parser_error<ErrorDescriptionHandle, sp::file_position>(
              sp::file_position(), ErrorDescriptionHandle(new ErrorDescription(in_szMessage))) {}
};

// Blanks, /* ... */ and comments from // or # to the end of the line.
class SkipGrammar : public sp::grammar<SkipGrammar> {
public:
    template <typename ScannerT>
    struct definition {
        explicit definition(SkipGrammar const&) {
            skip = sp::space_p | (sp::str_p("/*") >> *(sp::anychar_p - sp::str_p("*/")) >> sp::str_p("*/")) |
                   ((sp::str_p("//") | sp::ch_p('#')) >> *(sp::anychar_p - sp::eol_p) >> !sp::eol_p);
        }
        sp::rule<ScannerT> skip;
        const sp::rule<ScannerT>& start() const { return skip; }
    };
};

// One tolerance amount: a number, in percent or not.
struct Value {
    Value() : dNumber(0.0), bPercent(false) {}
    Value(double in_dNumber, bool in_bPercent) : dNumber(in_dNumber), bPercent(in_bPercent) {}
    double dNumber;
    bool bPercent;
};

// The lower amount is negated so the range reads as [lower, upper] around the nominal value, and
// zero is kept as 0.0 rather than -0.0. Percent is set if either side is. Example: "-3%" gives
// lower -3, upper 0, percent true; "+/-5" gives -5, 5, false.
Tolerance constructTolerance(const Value& in_lower, const Value& in_upper) {
    return Tolerance(in_lower.dNumber == 0.0 ? 0.0 : -in_lower.dNumber, in_upper.dNumber,
                     in_lower.bPercent || in_upper.bPercent);
}

// Decimal unsigned value with at least one digit and no digit limit, used for frequencies and
// repetition counts.
typedef sp::uint_parser<unsigned, 10, 1, -1> UInt32Parser;

// The tolerance productions, shared by both grammars: a range "+/-" a,
// "+" a or "-" a, a being a number with an optional "%".
template <typename ScannerT>
struct ToleranceRules {
    // The rules write through pointers into the caller's Value and Tolerance, which must outlive
    // the rules: for ParserImpl these are in its State, for ToleranceParser they are its m_amount
    // and target.
    explicit ToleranceRules(Value& io_amount, Tolerance& io_tolerance) {
        Value* pAmount = &io_amount;
        Tolerance* pTolerance = &io_tolerance;
        auto setAmount = [pAmount](double in_d) { *pAmount = Value(in_d, false); };
        auto setPercent = [pAmount](auto&&...) { pAmount->bPercent = true; };
        auto both = [pAmount, pTolerance](auto&&...) { *pTolerance = constructTolerance(*pAmount, *pAmount); };
        auto upper = [pAmount, pTolerance](auto&&...) { *pTolerance = constructTolerance(Value(), *pAmount); };
        auto lower = [pAmount, pTolerance](auto&&...) { *pTolerance = constructTolerance(*pAmount, Value()); };
        // The percent form is tried first. On "12" with no '%' it backs off and reads the number
        // again, so setAmount runs twice and the amount ends as 12 with percent false.
        toleranceAmount = (sp::ureal_p[setAmount] >> sp::ch_p('%')[setPercent]) | sp::ureal_p[setAmount];
        // "+/-" must be tried before '+' and '-'. Otherwise "+/-5" would match '+', fail on '/',
        // then fail the '-' branch too, and the text would be rejected.
        toleranceRange = (sp::str_p("+/-") >> toleranceAmount[both]) | (sp::ch_p('+') >> toleranceAmount[upper]) |
                         (sp::ch_p('-') >> toleranceAmount[lower]);
    }
    sp::rule<ScannerT> toleranceRange, toleranceAmount;
};

// Skips blanks and comments from in_it on.
Iterator skipped(const Iterator& in_it, const Iterator& in_last) {
    // *skip matches zero or more times, so it always succeeds, and stop is the first character
    // that is neither blank nor comment. parse() uses it to report the line of the offending token
    // rather than the end of the line before.
    SkipGrammar skip;
    return sp::parse(in_it, in_last, *skip).stop;
}

} // namespace

// ---------------------------------------------------------------------------
// The grammar of a tone text, bound to the set (for its default duration
// tolerance) and to the tone it fills.
class ToneDefParser::ParserImpl : public sp::grammar<ToneDefParser::ParserImpl> {
public:
    // Values built by the latest actions and read by later actions of the same production. It is
    // mutable in the grammar because Spirit gives actions only a const grammar.
    struct State {
        ValueWithTolerance frequency;
        ValueWithTolerance duration;
        Value amount;
        Tolerance tolerance;
        // Read only by setSequenceRepetition, which runs after repetitionCount has stored the
        // count of the same term.
        unsigned long ulCount = 1;
        ToneDefEventPtr pEvent;
        // Views of the current pEvent through its multi-frequency and modulated interfaces;
        // addToneFrequency and setCarrierFrequency act through them.
        CountedObjPtr<MultipleFrequencyToneEvent, TSReferenceCount> pMultiple;
        CountedObjPtr<FrequencyModulatedToneEvent, TSReferenceCount> pModulated;
        ToneDefSequencePtr pSequence;
    };

    ParserImpl(const ToneDefSet& in_set, ToneDef& io_tone) : m_set(in_set), m_CurrentToneDef(io_tone) {
        TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ParserImpl::ParserImpl");
    }
    ~ParserImpl() { TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ParserImpl::~ParserImpl"); }

    template <typename ScannerT>
    struct definition {
        // Rules refer to one another by reference, so a rule can be used here before it is
        // assigned further down.
        explicit definition(ParserImpl const& self) : tolerance(self.m_state.amount, self.m_state.tolerance) {
            TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ParserImpl::definition::definition");
            const ParserImpl* p = &self;
            // Turns a const member action into a semantic action that ignores the matched text or
            // value.
            auto act = [p](void (ParserImpl::*in_fn)() const) { return [p, in_fn](auto&&...) { (p->*in_fn)(); }; };
            const UInt32Parser uint32_p;
            auto setCount = [p](unsigned in_u) { p->m_state.ulCount = in_u; };
            auto onFrequency = [p](unsigned in_u) { p->newFrequency(in_u); };
            auto onDuration = [p](double in_d) { p->newDuration(in_d); };
            // "continuous" stores ToneDefEvent::cCONTINUOUS as the duration, with the set's
            // default duration tolerance.
            auto onContinuous = [p](auto&&...) { p->newDuration(ToneDefEvent::cCONTINUOUS); };
            const sp::rule<ScannerT>& toleranceBlockRange = tolerance.toleranceRange;

            // The periodic form is tried first, with the keyword following the last term and no
            // comma. If that fails, the plain form parses the whole text again. Example:
            // "350+440/continuous" fails for lack of "periodic" and is then read by the second
            // branch.
            toneText = (firstTerm >> *(sp::ch_p(',') >> nextTerm) >>
                        sp::as_lower_d["periodic"][act(&ParserImpl::setPeriodic)] >> endOfText) |
                       (firstTerm >> *(sp::ch_p(',') >> nextTerm) >> endOfText);
            firstTerm = sequenceTerm[act(&ParserImpl::addFirstSequence)];
            nextTerm = sequenceTerm[act(&ParserImpl::addSequence)];
            endOfText = sp::end_p | error_missing_eol;
            // A repeated term reads "count*(events)". For example, "3*(440/100,off/100)" makes one
            // sequence of two events with repetition 3. A term with no count never calls
            // setNumRepetition.
            sequenceTerm = (repetitionCount >> sp::ch_p('*') >> sp::ch_p('(') >>
                            eventList[act(&ParserImpl::setSequenceRepetition)] >>
                            (sp::ch_p(')') | error_missing_parenthesis)) |
                           eventList;
            repetitionCount = uint32_p[setCount];
            // The first event of a list starts a new sequence, and each later event after ',' is
            // added to that sequence.
            eventList = timedEvent[act(&ParserImpl::newSequence)] >>
                        *(sp::ch_p(',') >> timedEvent[act(&ParserImpl::addSequenceEvent)]);
            // An event reads "tone/duration", as in "440/100". setToneDuration runs only after the
            // duration and any "{...}" block have been read, so it sees the final
            // m_state.duration.
            timedEvent = toneSpec >> (sp::ch_p('/') | error_missing_slash) >>
                         (durationValue[act(&ParserImpl::setToneDuration)] | error_missing_duration);
            // Forms with a "{...}" frequency tolerance are tried before the bare ones;
            // setToneTolerance applies the tolerance to the event just built, as in
            // "440{+/-2%}/100".
            toneSpec = (modulatedTone >> toleranceBlock[act(&ParserImpl::setToneTolerance)]) |
                       (frequencyTone >> toleranceBlock[act(&ParserImpl::setToneTolerance)]) | modulatedTone |
                       frequencyTone | offTone;
            // Longer forms come first because a matched alternative is never revisited. With
            // singleTone first, "440+480" would stop after 440, and the '/' check in timedEvent
            // would then fail.
            frequencyTone = modulatedTone | tripleTone | dualTone | singleTone;
            // Reads "(f1+f2)x c" or "f x c": the modulating frequencies come first and the carrier
            // follows 'x'. newModulatedToneEvent starts the event with the first frequency.
            modulatedTone =
                (sp::ch_p('(') >> frequencyValue[act(&ParserImpl::newModulatedToneEvent)] >>
                 *(sp::ch_p('+') >> frequencyValue[act(&ParserImpl::addToneFrequency)]) >> sp::ch_p(')') >>
                 sp::ch_p('x') >> frequencyValue[act(&ParserImpl::setCarrierFrequency)]) |
                (frequencyValue[act(&ParserImpl::newModulatedToneEvent)] >> sp::ch_p('x') >>
                 frequencyValue[act(&ParserImpl::setCarrierFrequency)]);
            // Each later frequency reaches, through pMultiple, the event started by the first one.
            tripleTone = frequencyValue[act(&ParserImpl::newTripleToneEvent)] >> sp::ch_p('+') >>
                         frequencyValue[act(&ParserImpl::addToneFrequency)] >> sp::ch_p('+') >>
                         frequencyValue[act(&ParserImpl::addToneFrequency)];
            dualTone = frequencyValue[act(&ParserImpl::newDualToneEvent)] >> sp::ch_p('+') >>
                       frequencyValue[act(&ParserImpl::addToneFrequency)];
            singleTone = frequencyValue[act(&ParserImpl::newSingleToneEvent)];
            // as_lower_d makes "off", "periodic" and "continuous" case-insensitive.
            offTone = sp::as_lower_d["off"][act(&ParserImpl::newOffToneEvent)];
            frequencyValue = uint32_p[onFrequency];
            // The tolerance form is tried first. If its block fails, the bare number is read
            // again, and newDuration resets the tolerance to the set default, so nothing from the
            // failed attempt remains in the duration.
            durationValue =
                (sp::ureal_p[onDuration] >>
                 toleranceBlock[act(&ParserImpl::setTolerance)]) |
                sp::ureal_p[onDuration] |
                sp::as_lower_d["continuous"][onContinuous];
            // The range between the braces writes m_state.tolerance through the shared
            // ToleranceRules.
            toleranceBlock = sp::ch_p('{') >> toleranceBlockRange >> (sp::ch_p('}') | error_missing_curly_bracket);
        }

        ToleranceRules<ScannerT> tolerance;
        sp::rule<ScannerT> toneText, firstTerm, nextTerm, endOfText, sequenceTerm, repetitionCount, eventList,
            timedEvent, toneSpec, frequencyTone, modulatedTone, tripleTone, dualTone, singleTone, offTone,
            frequencyValue, durationValue, toleranceBlock;
        const sp::rule<ScannerT>& start() const { return toneText; }
    };

    // --- actions ---
    void addFirstSequence() const {
        // Clearing makes each attempt of toneText start from an empty tone. It drops sequences a
        // failed periodic attempt had added, as well as whatever io_tone held before the parse.
        m_CurrentToneDef.clear();
        if (!m_CurrentToneDef.addSequence(m_state.pSequence))
            Assertion(false, "m_CurrentToneDef.addSequence( in_pSequence )", *fileScopeLogger(), __FILE__, __LINE__);
    }
    void addSequence() const {
        if (!m_CurrentToneDef.addSequence(m_state.pSequence))
            Assertion(false, "m_CurrentToneDef.addSequence( in_pSequence )", *fileScopeLogger(), __FILE__, __LINE__);
    }
    void setPeriodic() const { m_CurrentToneDef.setPeriodic(true); }
    void setSequenceRepetition() const { m_state.pSequence->setNumRepetition(m_state.ulCount); }
    void newSequence() const {
        // A fresh sequence for each list, holding pEvent, the event of the timedEvent just read.
        ToneDefSequencePtr pSequence(new ToneDefSequenceImpl);
        if (!pSequence->addEvent(m_state.pEvent))
            Assertion(false, "pSequence->addEvent( pEvent )", *fileScopeLogger(), __FILE__, __LINE__);
        m_state.pSequence = pSequence;
    }
    void addSequenceEvent() const {
        if (!m_state.pSequence->addEvent(m_state.pEvent))
            Assertion(false, "in_pSequence->addEvent( pEvent )", *fileScopeLogger(), __FILE__, __LINE__);
    }
    void setToneDuration() const {
        if (!m_state.pEvent->setDuration(m_state.duration))
            Assertion(false, "in_pEvent->setDuration( *in_pDuration )", *fileScopeLogger(), __FILE__, __LINE__);
    }
    void setToneTolerance() const {
        if (!m_state.pEvent->setFrequencyTolerance(m_state.tolerance))
            Assertion(false, "in_pEvent->setFrequencyTolerance( in_Tolerance )", *fileScopeLogger(), __FILE__,
                      __LINE__);
    }
    void newFrequency(unsigned in_uFrequency) const {
        // The frequency is built from the number alone; a "{...}" block after the tone sets the
        // event's tolerance later, through setToneTolerance.
        m_state.frequency = ValueWithTolerance(static_cast<double>(in_uFrequency));
    }
    void newDuration(double in_dDuration) const {
        // Each duration starts with the set's default tolerance; setTolerance replaces it when a
        // block follows the number.
        m_state.duration = ValueWithTolerance(in_dDuration, m_set.getDefaultDurationTolerance());
    }
    void setTolerance() const { m_state.duration.setTolerance(m_state.tolerance); }
    void newOffToneEvent() const { m_state.pEvent = ToneDefEventPtr(new OffToneEvent); }
    void newSingleToneEvent() const {
        // The event is stored before its frequency is checked. A rejected frequency throws out of
        // the whole parse; parse() catches it and reports the tone's first line.
        SingleFrequencyToneEvent* pEvent = new SingleFrequencyToneEvent;
        m_state.pEvent = ToneDefEventPtr(pEvent);
        if (!pEvent->setFrequency(m_state.frequency)) throw ToneDefParserExceptionWithoutLocation("invalid frequency");
    }
    template <class EventT>
    void newMultipleEvent() const {
        EventT* pEvent = new EventT;
        m_state.pEvent = ToneDefEventPtr(pEvent);
        // pMultiple is pointed at each new multi-frequency event, so addToneFrequency always
        // reaches the latest one.
        m_state.pMultiple = CountedObjPtr<MultipleFrequencyToneEvent, TSReferenceCount>(m_state.pEvent, DynamicCast);
        if (!pEvent->addFrequency(m_state.frequency)) throw ToneDefParserExceptionWithoutLocation("invalid frequency");
    }
    void newDualToneEvent() const { newMultipleEvent<DualFrequencyToneEvent>(); }
    void newTripleToneEvent() const { newMultipleEvent<TripleFrequencyToneEvent>(); }
    void newModulatedToneEvent() const {
        newMultipleEvent<FrequencyModulatedToneEvent>();
        // The modulated view is taken only after newMultipleEvent has stored the new event in
        // pEvent.
        m_state.pModulated = CountedObjPtr<FrequencyModulatedToneEvent, TSReferenceCount>(m_state.pEvent, DynamicCast);
    }
    void addToneFrequency() const {
        if (!m_state.pMultiple->addFrequency(m_state.frequency))
            throw ToneDefParserExceptionWithoutLocation("invalid frequency");
    }
    void setCarrierFrequency() const {
        if (!m_state.pModulated->setCarrierFrequency(m_state.frequency))
            throw ToneDefParserExceptionWithoutLocation("invalid carrier frequency");
    }

private:
    const ToneDefSet& m_set;
    ToneDef& m_CurrentToneDef;
    mutable State m_state;
};

// The grammar of a tolerance text: a range at its start.
class ToleranceParser : public sp::grammar<ToleranceParser> {
public:
    // The rules write the target as soon as a range matches; parseTolerance passes a local here
    // and copies it out only on success.
    explicit ToleranceParser(Tolerance* out_pTolerance) : m_pTolerance(out_pTolerance) {}

    template <typename ScannerT>
    struct definition {
        explicit definition(ToleranceParser const& self) : rules(self.m_amount, *self.m_pTolerance) {}
        ToleranceRules<ScannerT> rules;
        const sp::rule<ScannerT>& start() const { return rules.toleranceRange; }
    };

private:
    Tolerance* m_pTolerance;
    // Mutable because the definition receives only a const grammar, yet its rules write the
    // amount.
    mutable Value m_amount;
};

// ---------------------------------------------------------------------------
ToneDefParser::ToneDefParser() { TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ToneDefParser::ToneDefParser"); }

ToneDefParser::~ToneDefParser() { TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ToneDefParser::~ToneDefParser"); }

bool ToneDefParser::parse(const ToneDefSet& in_set, ToneDef& io_tone, const char* in_szText,
                          unsigned long in_ulFirstLine) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ToneDefParser::parse");
    if (!in_szText) {
        Assertion(false, "in_szText", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // Copied before parsing and used as the iterator's file name, so the reporters print it as
    // toneName.
    const std::string strName = io_tone.getName();
    // The lock covers building the grammars as well as running them.
    std::lock_guard<std::mutex> lock(grammarMutex());
    try {
        ParserImpl grammar(in_set, io_tone);
        SkipGrammar skip;
        Iterator first(in_szText, in_szText + std::strlen(in_szText), sp::file_position(strName));
        first.set_tabchars(s_iTabWidth);
        // A default-built position_iterator compares equal to any iterator that has reached its
        // end.
        const Iterator last;
        const sp::parse_info<Iterator> info = sp::parse(first, last, grammar, skip);
        if (!info.hit) {
            const unsigned long ulLine = skipped(info.stop, last).get_position().line;
            TELVARO_LOG_ERROR(*fileScopeLogger(), "syntax error:<toneName=\"" << strName << "\" line=\""
                                                                              << in_ulFirstLine + ulLine - 1
                                                                              << "\"/>");
            return false;
        }
    } catch (const ToneDefParserExceptionWithoutLocation& e) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), " error:<toneName=\"" << strName << "\" line=\""
                                                                    << in_ulFirstLine + e.where.line - 1 << "\"/>"
                                                                    << e.descriptor->getDescription());
        return false;
    }
    // Every element a detector walks becomes a state of its model: bound it.
    unsigned long ulElements = 0;
    // Counts the elements a detector walks: each sequence adds its repetition count times its
    // event count, so two events repeated three times add 6.
    for (ToneDef::const_iterator it = static_cast<const ToneDef&>(io_tone).begin();
         it != static_cast<const ToneDef&>(io_tone).end(); ++it) {
        const unsigned long ulCount = (*it)->getNumRepetition();
        const unsigned long ulEvents = (*it)->size();
        // The position in the text is no longer known at this point, so the error names the tone's
        // first line.
        if (ulCount == 0) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), " error:<toneName=\"" << strName << "\" line=\"" << in_ulFirstLine
                                                                        << "\"/>a repetition count of 0 is not allowed");
            return false;
        }
        // Each factor is first checked against the limit on its own, so the product is formed only
        // from values within it.
        if (ulEvents > s_ulMAX_ELEMENTS || ulCount > s_ulMAX_ELEMENTS ||
            ulElements + ulCount * ulEvents > s_ulMAX_ELEMENTS) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), " error:<toneName=\"" << strName << "\" line=\"" << in_ulFirstLine
                                                                        << "\"/>the tone walks more than "
                                                                        << s_ulMAX_ELEMENTS << " elements");
            return false;
        }
        ulElements += ulCount * ulEvents;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "successfuly parsed tone definition \"" << strName << "\"\nResult:\n"
                                                                                  << io_tone);
    return true;
}

// Reads one range at the start of in_szText. Only hit is checked, so any text after the range is
// ignored. Example: "+/-10%" yields lower -10, upper 10, percent true.
bool ToneDefParser::parseTolerance(Tolerance& out_tolerance, const char* in_szText, unsigned long in_ulFirstLine) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ToneDefParser::parseTolerance");
    if (!in_szText) {
        Assertion(false, "in_szText", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    std::lock_guard<std::mutex> lock(grammarMutex());
    Tolerance tolerance;
    ToleranceParser grammar(&tolerance);
    SkipGrammar skip;
    // The text itself serves as the position's file name; the error line prints it with the line
    // and column where matching stopped, after blanks and comments are skipped.
    Iterator first(in_szText, in_szText + std::strlen(in_szText), sp::file_position(in_szText));
    first.set_tabchars(s_iTabWidth);
    const Iterator last;
    const sp::parse_info<Iterator> info = sp::parse(first, last, grammar, skip);
    if (!info.hit) {
        const sp::file_position position = skipped(info.stop, last).get_position();
        TELVARO_LOG_ERROR(*fileScopeLogger(), "syntax error:<tolerance=\"" << in_szText << "\" line=\""
                                                                           << in_ulFirstLine + position.line - 1
                                                                           << "\" column=\"" << position.column
                                                                           << "\"/>");
        return false;
    }
    // out_tolerance changes only on success; on failure it keeps its previous value.
    out_tolerance = tolerance;
    return true;
}

} // namespace Media
} // namespace Telvaro
