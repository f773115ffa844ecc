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
// at the end of the walk that found them.  One thread.
#ifndef TELVARO_AUDIOSETPARSER_H
#define TELVARO_AUDIOSETPARSER_H

#include <cstddef>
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
    // together, bytes of one name.  A list past them is refused whole.
    static const std::size_t cMAX_LIST_BYTES = 16u << 20;
    static const std::size_t cMAX_NAMES = 100000;
    static const std::size_t cMAX_NAME_BYTES = 4096;
    // Skipped entries reported one by one (the others by their count).
    static const std::size_t cMAX_SKIPPED_LINES = 20;

    const std::vector<std::string>& getListedNames() const { return m_vNames; }
    // The list file last opened; empty before any.
    const std::string& getAudioSetFilename() const { return m_strListPath; }

private:
    bool openForReading(const char* in_szFilename, std::string& out_strError);
    std::string unreadableSuffix() const;

    std::string m_strListPath;
    std::vector<std::string> m_vNames;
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
};

} // namespace Audio
} // namespace Telvaro

#endif
