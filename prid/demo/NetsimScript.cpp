/*
 * Turns script text into a list of Command records and span option text into a SpanOption.
 * parseScript cuts the text into lines and passes each line with its 1-based number to parseLine.
 * parseLine has tokenize split the line into commands and words, then has parseCommand fill one
 * Command per verb, checking values with the small number, digits, yesNo and keyValue helpers.
 * Parsing stops at the first bad command and reports it through an out string. Commands parsed
 * before that point stay appended to out_commands.
 */
#include "NetsimScript.h"

#include <cctype>
#include <cstdlib>

namespace netsim {

namespace {

// Splits a line into commands (';' outside quotes) and each command into
// words; a quoted part ("...") may hold blanks and ';'.  '#' outside quotes
// ends the line.
bool tokenize(const std::string& in_strLine, std::vector<std::vector<std::string>>& out_commands,
              std::string& out_strError) {
    // bInWord is kept apart from word being empty so that a quoted empty string ("") still yields
    // an empty word, because opening a quote sets bInWord.
    std::vector<std::string> words;
    std::string word;
    bool bInWord = false, bQuoted = false;
    auto endWord = [&] {
        if (bInWord) words.push_back(word);
        word.clear();
        bInWord = false;
    };
    // Empty commands are dropped, so blank lines, ";;" or a line holding only a comment add
    // nothing, and parseCommand can rely on in_words[0] existing.
    auto endCommand = [&] {
        endWord();
        if (!words.empty()) out_commands.push_back(words);
        words.clear();
    };
    for (size_t i = 0; i < in_strLine.size(); ++i) {
        const char c = in_strLine[i];
        // Inside quotes every character, including '#', ';' and blanks, is kept. A quote can sit
        // mid-word, so a"b c"d becomes the single word "ab cd".
        if (bQuoted) {
            if (c == '"') bQuoted = false;
            else word += c;
            continue;
        }
        if (c == '"') {
            bQuoted = true;
            bInWord = true;
        } else if (c == '#') {
            // The break skips the rest of the line, but the endCommand after the loop still
            // flushes the words already collected.
            break;
        } else if (c == ';') {
            endCommand();
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            endWord();
        } else {
            word += c;
            bInWord = true;
        }
    }
    // An unclosed quote fails the whole line. Commands split so far are only in the caller's local
    // list, so none of them reach the script's output.
    if (bQuoted) {
        out_strError = "quote not closed";
        return false;
    }
    endCommand();
    return true;
}

// An unsigned decimal number within [in_ulMin, in_ulMax].
bool number(const std::string& in_str, unsigned long in_ulMin, unsigned long in_ulMax, unsigned long& out_ul) {
    // Only digits pass, so signs and spaces are rejected, while leading zeros are allowed ("007"
    // gives 7). The 10-character cap limits what strtoul sees, and the range check below rejects
    // anything too large.
    if (in_str.empty() || in_str.size() > 10) return false;
    for (char c : in_str)
        if (c < '0' || c > '9') return false;
    const unsigned long ul = std::strtoul(in_str.c_str(), nullptr, 10);
    if (ul < in_ulMin || ul > in_ulMax) return false;
    out_ul = ul;
    return true;
}

// A '#' here has to come from a quoted word, since an unquoted '#' starts a comment. For example,
// call 1 "123#" is needed for that number.
bool digits(const std::string& in_str, bool in_bMayBeEmpty) {
    if (in_str.empty()) return in_bMayBeEmpty;
    if (in_str.size() > kMaxDigits) return false;
    for (char c : in_str)
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) return false;
    return true;
}

// Only lowercase "yes" and "no" are accepted. On failure out_b is left unchanged.
bool yesNo(const std::string& in_str, bool& out_b) {
    if (in_str == "yes") out_b = true;
    else if (in_str == "no") out_b = false;
    else return false;
    return true;
}

// "key=value" into its parts.
bool keyValue(const std::string& in_strWord, std::string& out_strKey, std::string& out_strValue) {
    // The split is at the first '=', so the value may itself hold '='. An empty key is rejected,
    // but an empty value is allowed: "calling=" gives an empty calling number, which digits(v,
    // true) accepts.
    const size_t eq = in_strWord.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    out_strKey = in_strWord.substr(0, eq);
    out_strValue = in_strWord.substr(eq + 1);
    return true;
}

bool parseCommand(const std::vector<std::string>& in_words, Command& out_cmd, std::string& out_strError) {
    const std::string& verb = in_words[0];
    const size_t n = in_words.size();
    unsigned long ul = 0;
    // Error messages are prefixed with the verb, for example "wait: bad duration 'x' (0..N ms)".
    auto bad = [&](const std::string& in_strWhy) {
        out_strError = verb + ": " + in_strWhy;
        return false;
    };
    // Counts arguments without the verb. n is at least 1, so n - 1 cannot wrap.
    auto arity = [&](size_t in_min, size_t in_max) { return n - 1 >= in_min && n - 1 <= in_max; };

    if (verb == "wait") {
        // Each branch sets kind before checking arguments, so kind is filled in even when the
        // command is rejected.
        out_cmd.kind = Command::Kind::Wait;
        if (!arity(1, 1)) return bad("one duration in ms expected");
        if (!number(in_words[1], 0, kMaxMs, ul)) return bad("bad duration '" + in_words[1] + "' (0.." + std::to_string(kMaxMs) + " ms)");
        out_cmd.ms = static_cast<unsigned>(ul);
        return true;
    }
    if (verb == "wait-link") {
        out_cmd.kind = Command::Kind::WaitLink;
        // The 10000 ms default is set first and is replaced only when the optional time-out is
        // given.
        out_cmd.ms = 10000;
        if (!arity(1, 2)) return bad("a span (or all) and an optional time-out expected");
        // "all" is stored as span 0, which cannot clash with a numeric span because those start at
        // 1.
        if (in_words[1] == "all") out_cmd.span = 0;
        else if (number(in_words[1], 1, kMaxSpan, ul)) out_cmd.span = static_cast<unsigned>(ul);
        else return bad("bad span '" + in_words[1] + "' (1..64 or all)");
        if (n == 3) {
            if (!number(in_words[2], 1, kMaxMs, ul)) return bad("bad time-out '" + in_words[2] + "'");
            out_cmd.ms = static_cast<unsigned>(ul);
        }
        return true;
    }
    if (verb == "wait-idle") {
        out_cmd.kind = Command::Kind::WaitIdle;
        out_cmd.ms = 10000;
        if (!arity(0, 1)) return bad("an optional time-out expected");
        if (n == 2) {
            if (!number(in_words[1], 1, kMaxMs, ul)) return bad("bad time-out '" + in_words[1] + "'");
            out_cmd.ms = static_cast<unsigned>(ul);
        }
        return true;
    }
    if (verb == "status" || verb == "quit") {
        out_cmd.kind = verb == "status" ? Command::Kind::Status : Command::Kind::Quit;
        if (!arity(0, 0)) return bad("no argument expected");
        return true;
    }
    if (verb == "expect") {
        out_cmd.kind = Command::Kind::Expect;
        if (!arity(2, 2)) return bad("a counter and a number expected");
        if (!knownCounter(in_words[1])) return bad("unknown counter '" + in_words[1] + "'");
        if (!number(in_words[2], 0, 1000000, ul)) return bad("bad number '" + in_words[2] + "'");
        out_cmd.counter = in_words[1];
        out_cmd.value = ul;
        return true;
    }
    if (verb == "call") {
        out_cmd.kind = Command::Kind::Call;
        CallPlan& c = out_cmd.call;
        // After the span and the called number, the remaining words are key=value pairs in any
        // order. A repeated key overwrites the earlier one.
        if (n < 3) return bad("a span and a called number expected");
        if (!number(in_words[1], 1, kMaxSpan, ul)) return bad("bad span '" + in_words[1] + "' (1..64)");
        c.span = static_cast<unsigned>(ul);
        if (!digits(in_words[2], false)) return bad("bad called number '" + in_words[2] + "' (1..30 of 0-9 * #)");
        c.called = in_words[2];
        for (size_t i = 3; i < n; ++i) {
            std::string k, v;
            if (!keyValue(in_words[i], k, v)) return bad("key=value expected, not '" + in_words[i] + "'");
            if (k == "calling") {
                if (!digits(v, true)) return bad("bad calling number '" + v + "'");
                c.calling = v;
            } else if (k == "name") {
                if (v.size() > kMaxName) return bad("name longer than 30 characters");
                // The loop uses unsigned char so bytes of 0x80 and above compare as large values
                // rather than negative ones.
                for (unsigned char uc : v)
                    if (uc < 0x20 || uc > 0x7E) return bad("name with a character that is not printable ASCII");
                c.name = v;
            } else if (k == "name-in") {
                if (v == "display") c.nameInFacility = false;
                else if (v == "facility") c.nameInFacility = true;
                else return bad("name-in is display or facility");
            } else if (k == "count") {
                if (!number(v, 1, kMaxCount, ul)) return bad("bad count '" + v + "' (1..1000)");
                c.count = static_cast<unsigned>(ul);
            } else if (k == "gap" || k == "hold") {
                if (!number(v, 0, kMaxMs, ul)) return bad("bad " + k + " '" + v + "'");
                (k == "gap" ? c.gapMs : c.holdMs) = static_cast<unsigned>(ul);
            } else if (k == "chan") {
                if (!number(v, 1, 31, ul)) return bad("bad channel '" + v + "' (1..31)");
                c.channel = static_cast<uint8_t>(ul);
            } else {
                return bad("unknown key '" + k + "'");
            }
        }
        return true;
    }
    if (verb == "on-setup") {
        out_cmd.kind = Command::Kind::OnSetup;
        SetupRule& r = out_cmd.rule;
        // Leading key=value words are filters, and the first word without '=' is the action. For
        // example, on-setup span=2 called=555 refuse 17 gives span 2, called 555, Refuse and cause
        // 17.
        size_t i = 1;
        for (; i < n; ++i) {
            std::string k, v;
            if (!keyValue(in_words[i], k, v)) break;
            if (k == "span") {
                if (!number(v, 1, kMaxSpan, ul)) return bad("bad span '" + v + "'");
                r.span = static_cast<unsigned>(ul);
            } else if (k == "called") {
                if (!digits(v, false)) return bad("bad called number '" + v + "'");
                r.called = v;
            } else {
                return bad("unknown key '" + k + "' before the action");
            }
        }
        if (i >= n) return bad("accept, refuse <cause> or ignore expected");
        const std::string& action = in_words[i++];
        if (action == "refuse") {
            r.action = SetupRule::Action::Refuse;
            // The i + 1 != n test runs first, so in_words[i] is only read when exactly one word
            // follows refuse.
            if (i + 1 != n || !number(in_words[i], 1, 127, ul)) return bad("refuse takes one cause (1..127)");
            r.cause = static_cast<uint8_t>(ul);
            return true;
        }
        if (action == "ignore") {
            r.action = SetupRule::Action::Ignore;
            if (i != n) return bad("ignore takes nothing more");
            return true;
        }
        if (action != "accept") return bad("unknown action '" + action + "'");
        r.action = SetupRule::Action::Accept;
        for (; i < n; ++i) {
            std::string k, v;
            if (!keyValue(in_words[i], k, v)) return bad("key=value expected, not '" + in_words[i] + "'");
            if (k == "proceeding" || k == "progress") {
                if (!yesNo(v, k == "proceeding" ? r.proceeding : r.progress)) return bad(k + " is yes or no");
            } else if (k == "alert" || k == "connect") {
                // The reference selects alertMs or connectMs. "no" stores -1, and other values
                // must be in 0..kMaxMs.
                int& iMs = k == "alert" ? r.alertMs : r.connectMs;
                if (v == "no") iMs = -1;
                else if (number(v, 0, kMaxMs, ul)) iMs = static_cast<int>(ul);
                else return bad("bad " + k + " '" + v + "' (ms or no)");
            } else if (k == "hold") {
                if (!number(v, 0, kMaxMs, ul)) return bad("bad hold '" + v + "'");
                r.holdMs = static_cast<unsigned>(ul);
            } else {
                return bad("unknown key '" + k + "'");
            }
        }
        return true;
    }
    // Unlike bad(), this message has no verb prefix.
    out_strError = "unknown command '" + verb + "'";
    return false;
}

} // namespace

// Accepts the eight fixed names plus in.cause.N and out.cause.N with N in 0..127. For example,
// "in.cause.16" passes, while "in.cause." and "out.cause.200" fail. Once a prefix matches, the
// result depends only on the number after it.
bool knownCounter(const std::string& in_strName) {
    static const char* const s_aszNames[] = {"in.placed",   "in.answered",  "in.refused",  "in.cleared",
                                             "out.offered", "out.answered", "out.refused", "out.cleared"};
    for (const char* sz : s_aszNames)
        if (in_strName == sz) return true;
    for (const char* szPrefix : {"in.cause.", "out.cause."}) {
        const std::string strPrefix = szPrefix;
        if (in_strName.compare(0, strPrefix.size(), strPrefix) == 0) {
            unsigned long ul = 0;
            return number(in_strName.substr(strPrefix.size()), 0, 127, ul);
        }
    }
    return false;
}

// Each command is appended as soon as it parses. If the second command on a line fails, the first
// one stays in out_commands.
bool parseLine(const std::string& in_strLine, unsigned in_uiLine, std::vector<Command>& out_commands,
               std::string& out_strError) {
    std::vector<std::vector<std::string>> commands;
    if (!tokenize(in_strLine, commands, out_strError)) return false;
    for (const std::vector<std::string>& words : commands) {
        Command cmd;
        cmd.line = in_uiLine;
        if (!parseCommand(words, cmd, out_strError)) return false;
        out_commands.push_back(cmd);
    }
    return true;
}

bool parseScript(const std::string& in_strText, std::vector<Command>& out_commands, std::string& out_strError) {
    unsigned uiLine = 0;
    size_t pos = 0;
    // The <= bound makes text after the last newline count as a line. Empty input, or a final
    // '\n', gives one extra empty line that adds no commands. A '\r' from CRLF endings is treated
    // as a blank by the tokenizer.
    while (pos <= in_strText.size()) {
        size_t end = in_strText.find('\n', pos);
        if (end == std::string::npos) end = in_strText.size();
        ++uiLine;
        std::string strError;
        if (!parseLine(in_strText.substr(pos, end - pos), uiLine, out_commands, strError)) {
            out_strError = "line " + std::to_string(uiLine) + ": " + strError;
            return false;
        }
        pos = end + 1;
    }
    return true;
}

// The format is N:VARIANT[:t1|e1]. For example, "3:DMS100" gives span 3, Dms100 and e1 false, and
// "2:etsi:t1" gives Net5 with e1 forced to false. out_def.number is written before the variant is
// checked, so it can be set even when the call fails.
bool parseSpanOption(const std::string& in_strText, SpanOption& out_def, std::string& out_strError) {
    const size_t c1 = in_strText.find(':');
    if (c1 == std::string::npos) {
        out_strError = "span '" + in_strText + "': N:VARIANT[:t1|e1] expected";
        return false;
    }
    unsigned long ul = 0;
    if (!number(in_strText.substr(0, c1), 1, kMaxSpan, ul)) {
        out_strError = "span '" + in_strText + "': span number 1..64 expected";
        return false;
    }
    out_def.number = static_cast<unsigned>(ul);
    const size_t c2 = in_strText.find(':', c1 + 1);
    // The length c2 - c1 - 1 is the text between the two colons. Without a second colon, the
    // variant runs to the end of the string.
    std::string strVariant = in_strText.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    // Only the variant is case-insensitive. The line type below must be lowercase "t1" or "e1".
    for (char& c : strVariant) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (strVariant == "ni2" || strVariant == "national") out_def.variant = Variant::National;
    else if (strVariant == "dms100") out_def.variant = Variant::Dms100;
    else if (strVariant == "5ess") out_def.variant = Variant::Lucent5E;
    else if (strVariant == "4ess") out_def.variant = Variant::Att4ESS;
    else if (strVariant == "etsi" || strVariant == "euroisdn") out_def.variant = Variant::Net5;
    else {
        out_strError = "span '" + in_strText + "': variant ni2, national, dms100, 5ess, 4ess, etsi or euroisdn expected";
        return false;
    }
    // By default e1 is true only for the etsi/euroisdn variant. An explicit :t1 or :e1 overrides
    // it.
    out_def.e1 = out_def.variant == Variant::Net5;
    if (c2 != std::string::npos) {
        // Everything after the second colon is taken, so "1:ni2:e1:x" yields "e1:x" and is
        // rejected.
        const std::string strLine = in_strText.substr(c2 + 1);
        if (strLine == "t1") out_def.e1 = false;
        else if (strLine == "e1") out_def.e1 = true;
        else {
            out_strError = "span '" + in_strText + "': line type t1 or e1 expected";
            return false;
        }
    }
    return true;
}

// Returns the first spelling that parseSpanOption accepts for each variant, so the name parses
// back to the same variant. Any value outside the listed cases gives "?".
const char* variantName(Variant in_variant) {
    switch (in_variant) {
    case Variant::National: return "ni2";
    case Variant::Dms100: return "dms100";
    case Variant::Lucent5E: return "5ess";
    case Variant::Att4ESS: return "4ess";
    case Variant::Net5: return "etsi";
    }
    return "?";
}

} // namespace netsim
