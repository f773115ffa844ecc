// The tone-definition language: one text per tone, one or more timed
// sequences of silences ("off"), single, dual ("350+440") and triple
// frequencies and frequency-modulated tones ("(440+480)x20", "440x20"),
// each with a duration in seconds ("/0.5", "/continuous"), optional
// tolerances ("{+/-2%}", "{+0.2}", "{-5}") on a tone's frequencies and on a
// duration, repetition groups ("2*(480+620/0.5,off/0.5)") and a final
// "periodic".  Blanks, /* */ comments and comments from // or # to the end
// of the line may stand between tokens.  The tolerance texts of a tone set
// ("+/-5%") use the same notation without braces.
//
// Syntax errors are logged (logger "voxmantle.media.tone.ToneDefParser")
// with the tone's name and a column or line, and the call returns false.
// A tone whose sequences would walk more than s_ulMAX_ELEMENTS elements in
// all (a repetition count multiplies the events of its group) is refused,
// and so is a repetition count of 0.
//
// Calls on any parser objects are serialised inside: the grammar library
// keeps process-wide bookkeeping without locks of its own.
#ifndef TELVARO_MEDIA_TONEDEFPARSER_H
#define TELVARO_MEDIA_TONEDEFPARSER_H

#include <telvaro/media/ToneDefSet.h>

namespace Telvaro {
namespace Media {

class ToneDefParser {
public:
    // The most elements one tone may walk through its sequences.
    static const unsigned long s_ulMAX_ELEMENTS = 255;

    class ParserImpl;

    ToneDefParser();
    virtual ~ToneDefParser();

    // Fills io_tone (created and named by the caller) from in_szText; the
    // durations get in_set's default duration tolerance unless they carry
    // one.  in_ulFirstLine is the line of the source file where the text
    // begins (for the error lines).  True when the whole text is a tone.
    bool parse(const ToneDefSet& in_set, ToneDef& io_tone, const char* in_szText, unsigned long in_ulFirstLine);
    // Reads a tolerance at the start of in_szText (the rest is ignored);
    // out_tolerance is written only on success.
    bool parseTolerance(Tolerance& out_tolerance, const char* in_szText, unsigned long in_ulFirstLine);

    TELVARO_CLASS_MEM_ALLOCATOR("ToneDefParser")

private:
    ToneDefParser(const ToneDefParser&) = delete;
    ToneDefParser& operator=(const ToneDefParser&) = delete;
};

} // namespace Media
} // namespace Telvaro

#endif
