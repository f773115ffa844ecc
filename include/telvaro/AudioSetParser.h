// The audio files of a training or test set, named by a list file: one file
// name per line ('\n' ends a line; nothing is trimmed), empty lines and
// lines beginning with '#' skipped.  Relative names are looked for beside
// the list file, then under the directory named by TELVARO_CPA_DATA.
//
// Use: setAudioSetFilename (any number of lists, names accumulate), then
// gotoFirstAudioFile, then getNextAudioFile until it gives null.  Only names
// of files that could be opened for reading when looked at are given out, in
// list order; the text stays valid until the next call.  A skipped entry is
// reported once (the first 20 by name), with the count of the newly skipped
// at the end of the walk that found them; the relative names whose
// canonical path could not be got are counted per walk, in one line at its
// end.  The names are kept in one block of text (a name costs its bytes
// and five more), so that corpora of millions of files fit.  One thread.
#ifndef TELVARO_AUDIOSETPARSER_H
#define TELVARO_AUDIOSETPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Telvaro {
namespace Audio {

class AudioSetParser {
public:
    AudioSetParser();

    // Adds the names of a list file; false (nothing changed) when it cannot
    // be opened.
    bool setAudioSetFilename(const char* in_szFilename);
    // The cursor on the first listed name; false when there is none.
    bool gotoFirstAudioFile();
    // The full name of the next usable listed file, null at the end.
    const char* getNextAudioFile();
    // No listed entry follows the current one.
    bool atEnd() const;
    // Resolves a listed name; the empty text when it leads to no readable file.
    const char* getFullFilename(const char* in_szName);
    // The file can be opened for reading.
    bool doesFileExist(const char* in_szFilename);
    // The cursor on the next entry whose name resolves (or at the end).
    void goToNextValidFilename();

    // Entries of the walk since gotoFirstAudioFile that name a file that is
    // there but could not be opened (descriptors exhausted, no permission,
    // not a regular file): unlike a missing file, data the set should have.
    std::size_t getUnreadableCount() const { return m_uiUnreadable; }

    // Bounds of the lists: bytes of one list file, names of all lists
    // together and their bytes, bytes of one name.  A list past them is
    // refused whole.
    static const std::size_t cMAX_LIST_BYTES = std::size_t(1) << 30;
    static const std::size_t cMAX_NAMES = 10000000;
    static const std::size_t cMAX_NAMES_TEXT_BYTES = std::size_t(1) << 30;
    static const std::size_t cMAX_NAME_BYTES = 4096;
    // Skipped entries reported one by one (the others by their count).
    static const std::size_t cMAX_SKIPPED_LINES = 20;

    // The names of every list read, in order, as listed.
    std::size_t getNameCount() const { return m_vNameStarts.size(); }
    // Name in_uiIndex (below getNameCount()); valid until the next list is read.
    const char* getListedName(std::size_t in_uiIndex) const { return m_strNames.c_str() + m_vNameStarts[in_uiIndex]; }
    // The list file last opened; empty before any.
    const std::string& getAudioSetFilename() const { return m_strListPath; }

private:
    bool openForReading(const char* in_szFilename, std::string& out_strError);
    std::string unreadableSuffix() const;
    // Canonical path of a relative name's candidate; a failure is counted
    // for the walk (once per name) instead of logged.
    bool canonicalPath(const std::string& in_strCandidate, std::string& out_strPath);
    // The line of the names of this walk whose canonical path could not be
    // got, when there were any; the count starts again.
    void reportCanonicalFailures();
    // Reads the names of one list file after those kept; false, with the
    // names kept as they were, when the file cannot be read or passes a bound.
    bool readList(const std::string& in_strName);

    std::string m_strListPath;
    // Every name followed by a NUL, and where each starts.
    std::string m_strNames;
    std::vector<std::uint32_t> m_vNameStarts;
    std::size_t m_uiCursor;
    bool m_bFirstEntry;
    std::string m_strFullName;
    // Per listed name: its skipping was reported.
    std::vector<bool> m_vSkipReported;
    std::size_t m_uiSkippedLogged;
    std::size_t m_uiNewlySkipped;
    std::size_t m_uiUnreadable;
    // The name being resolved may be reported when skipped.
    bool m_bLogSkipped;
    // The last name resolved is there but could not be opened, and why.
    bool m_bUnreadable;
    std::string m_strUnreadable;
    // A walk is resolving the name under the cursor.
    bool m_bWalking;
    // Names of this walk whose canonical path could not be got, the last
    // name counted (a name tried twice counts once), the first and why.
    std::size_t m_uiCanonicalFailures;
    std::size_t m_uiCanonicalCounted;
    std::string m_strFirstCanonicalFailure;
};

} // namespace Audio
} // namespace Telvaro

#endif
