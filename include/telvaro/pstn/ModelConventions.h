// The common steps of the PSTN configuration model's operations: adders,
// setters of single children, look-ups by key, listings, the display-name
// check and the check of path attributes.  Every model class writes its
// operations with these so that each kind of operation logs and refuses the
// same way everywhere.  Every step logs on the logger it is given, with the
// caller's source file and line (pass TELVARO_PSTN_HERE).
//
// Usage, in a model class's .cpp (its file logger from TELVARO_FILE_SCOPE_LOGGER):
//
//   bool DigitalBoardConfig::addDigitalInterfaceConfig(DigitalInterfaceConfig* in_pNewDigitalInterfaceConfig) {
//       static const AdderTexts s_texts = {"in_pNewDigitalInterfaceConfig",     // null: assertion text
//                                          "digital interface",                 // "adding new <kind>: "
//                                          "failed to add new digital interface: ",  // refusal prefix
//                                          AdderTexts::NAME_IN_BOTH};
//       TSHandle<DigitalInterfaceConfig> h = addModelChild(
//           *fileScopeLogger(), m_mapDigitalInterfaceConfig, in_pNewDigitalInterfaceConfig,
//           &InterfaceConfig::getID, &InterfaceConfig::getDisplayName, s_texts, TELVARO_PSTN_HERE);
//       if (h.isNull()) return false;
//       h->setBoardConfig(...);                 // back reference, when the class has one
//       return true;
//   }
//
//   bool AudioConfig::setLevelControlConfig(LevelControlConfig* pLevelControlConfig) {
//       return setModelChild(*fileScopeLogger(), m_hLevelControlConfig, pLevelControlConfig,
//                            "!pLevelControlConfig.isNull()", TELVARO_PSTN_HERE);
//   }
//
//   TSHandle<DigitalBoardConfig> Config::getDigitalBoardConfig(unsigned in_uiID) const {
//       return lookUpModelChild(*fileScopeLogger(), m_mapDigitalBoardConfig, in_uiID, "digital board",
//                               TELVARO_PSTN_HERE);
//   }
//
//   bool DigitalBoardConfig::getDigitalInterfacesConfig(std::vector<TSHandle<DigitalInterfaceConfig>>&
//                                                           out_vecDigitalInterfaceConfig) const {
//       return listModelChildren(*fileScopeLogger(), m_mapDigitalInterfaceConfig, out_vecDigitalInterfaceConfig,
//                                "out_vecDigitalInterfaceConfig.empty()", "digital interfaces",
//                                TELVARO_PSTN_HERE);
//   }
//
//   bool BoardConfig::setDisplayName(const char* in_szDisplayName) {
//       return checkDisplayName(*fileScopeLogger(), m_strDisplayName, in_szDisplayName, TELVARO_PSTN_HERE);
//   }
//
// The model has no locks (filled by one thread, then only read); only the
// counts inside the handles are thread-safe.
#ifndef TELVARO_PSTN_MODELCONVENTIONS_H
#define TELVARO_PSTN_MODELCONVENTIONS_H

#include <telvaro/Assertion.h>
#include <telvaro/Handle.h>
#include <telvaro/Logger.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Telvaro {
namespace Pstn {

// Where a step was asked from: its log lines and assertions carry it.
struct ModelSourceLocation {
    const char* szFile;
    int iLine;
};

#define TELVARO_PSTN_HERE (::Telvaro::Pstn::ModelSourceLocation{__FILE__, __LINE__})

// Writes one line at in_level with the caller's location, built only when
// the logger would write it.
template <class BuildFn>
void logModelLine(const Logger& in_logger, LogLevel in_level, const ModelSourceLocation& in_where,
                  BuildFn&& in_build) {
    if (!in_logger.isEnabledFor(in_level) || in_logger.getChainedNumAppender() == 0) return;
    StatementText text;
    in_build(text.stream());
    in_logger.forcedLog(in_level, text.str(), logBaseName(in_where.szFile), in_where.iLine);
}

// Raises the assertion in_szText on in_logger at the caller's location when
// in_bCondition is false; answers in_bCondition.
inline bool modelAssert(bool in_bCondition, const char* in_szText, const Logger& in_logger,
                        const ModelSourceLocation& in_where) {
    Assertion(in_bCondition, in_szText, in_logger, in_where.szFile, in_where.iLine);
    return in_bCondition;
}

// The texts of one adder.
struct AdderTexts {
    // Where the child's display name is shown as "<name>" right after the key.
    enum NameShown {
        NAME_NONE = 0,       // in neither line (or the child has no display name)
        NAME_IN_ADDING = 1,  // in the DEBUG "adding new" line only
        NAME_IN_BOTH = 2     // in the DEBUG line and in the ERROR refusal line
    };
    const char* szAssertText;   // assertion text for a null child, e.g. "in_pNewDigitalBoardConfig"
    const char* szKind;         // kind in words: DEBUG "adding new " + kind + ": " + key
    const char* szRefusedText;  // exact ERROR prefix before the key, e.g. "failed to add new digital board: "
    NameShown eNameShown;
};

namespace Detail {
template <class KeyFn, class Child>
auto modelKeyOf(KeyFn&& in_keyFn, const Child& in_child) {
    return std::invoke(std::forward<KeyFn>(in_keyFn), in_child);
}
} // namespace Detail

// Adder (files a new child under its key; ownership of in_pNew passes at once):
//  1. null: assertion szAssertText, null result, nothing logged at DEBUG;
//  2. DEBUG "adding new <kind>: <key>[<name>]";
//  3. key already present: ERROR szRefusedText + key [+ "<name>"], the child is
//     deleted exactly once, the container unchanged, null result (the very
//     object already filed under the key is refused the same way but kept);
//  4. otherwise the container holds a handle to the child and the result is a
//     handle sharing its count (for back references or a second map).
// in_keyFn and in_nameFn are called on the child (member function pointers
// such as &BoardConfig::getID work).  The container is any map whose
// try_emplace takes (key, handle) and whose mapped type converts from
// TSHandle<Child> (a handle of Child or of one of its bases).
template <class Map, class Child, class KeyFn, class NameFn>
TSHandle<Child> addModelChild(const Logger& in_logger, Map& io_map, Child* in_pNew, KeyFn&& in_keyFn,
                              NameFn&& in_nameFn, const AdderTexts& in_texts, const ModelSourceLocation& in_where) {
    if (!modelAssert(in_pNew != nullptr, in_texts.szAssertText, in_logger, in_where)) return TSHandle<Child>();
    typedef typename Map::mapped_type Held;
    const auto key = Detail::modelKeyOf(in_keyFn, *in_pNew);
    const bool bNameInAdding = in_texts.eNameShown != AdderTexts::NAME_NONE;
    const bool bNameInRefusal = in_texts.eNameShown == AdderTexts::NAME_IN_BOTH;
    std::string strName;
    if (bNameInAdding) strName = std::invoke(in_nameFn, *in_pNew);
    logModelLine(in_logger, DEBUG_LOG_LEVEL, in_where, [&](std::ostream& out) {
        out << "adding new " << in_texts.szKind << ": " << key;
        if (bNameInAdding) out << "<" << strName << ">";
    });
    const auto logRefusal = [&]() {
        logModelLine(in_logger, ERROR_LOG_LEVEL, in_where, [&](std::ostream& out) {
            out << in_texts.szRefusedText << key;
            if (bNameInRefusal) out << "<" << strName << ">";
        });
    };
    const auto iteHeld = io_map.find(key);
    if (iteHeld != io_map.end()) {
        // The very object already filed under this key is not a new one: it
        // stays where it is and is not deleted.
        typedef typename Held::element_type HeldType;
        const bool bSameObject = iteHeld->second.get() == static_cast<HeldType*>(in_pNew);
        logRefusal();
        if (!bSameObject) delete in_pNew;
        return TSHandle<Child>();
    }
    TSHandle<Child> hNew(in_pNew);  // owned from here on
    io_map.try_emplace(key, Held(hNew));
    return hNew;
}

// The same for a child without a display name.
template <class Map, class Child, class KeyFn>
TSHandle<Child> addModelChild(const Logger& in_logger, Map& io_map, Child* in_pNew, KeyFn&& in_keyFn,
                              const AdderTexts& in_texts, const ModelSourceLocation& in_where) {
    AdderTexts texts = in_texts;
    texts.eNameShown = AdderTexts::NAME_NONE;
    return addModelChild(in_logger, io_map, in_pNew, std::forward<KeyFn>(in_keyFn),
                         [](const Child&) { return std::string(); }, texts, in_where);
}

// Setter of a single child from a raw pointer (ownership passes): null raises
// in_szAssertText (the form "!p<Class>.isNull()") and answers false with the
// held child kept; the object already held answers true without change;
// otherwise the member holds the new child, the previous one is released
// (deleted when that was its last handle), true.
template <class T, class U>
bool setModelChild(const Logger& in_logger, TSHandle<T>& io_hMember, U* in_pNew, const char* in_szAssertText,
                   const ModelSourceLocation& in_where) {
    static_assert(std::is_convertible<U*, T*>::value, "the child must be a T");
    if (!modelAssert(in_pNew != nullptr, in_szAssertText, in_logger, in_where)) return false;
    if (static_cast<T*>(in_pNew) == io_hMember.get()) return true;  // already held: no second owner
    io_hMember = TSHandle<T>(TSHandle<U>(in_pNew));
    return true;
}

// Setter of a single child from a handle: null raises in_szAssertText (the
// form "!in_h<Class>.isNull()") and answers false; the object already held
// answers true without change; any other handle is shared.
template <class T, class U>
bool setModelChildHandle(const Logger& in_logger, TSHandle<T>& io_hMember, const TSHandle<U>& in_hNew,
                         const char* in_szAssertText, const ModelSourceLocation& in_where) {
    if (!modelAssert(!in_hNew.isNull(), in_szAssertText, in_logger, in_where)) return false;
    if (static_cast<const T*>(in_hNew.get()) == io_hMember.get()) return true;
    io_hMember = in_hNew;
    return true;
}

// Setter of a single child that is set once, from a handle: null raises
// in_szAssertText (the form "!in_h<Class>.isNull()") and answers false; once
// a child is held it is never replaced and any later call answers false;
// otherwise the member shares the handle, true.
template <class T>
bool setModelChildOnce(const Logger& in_logger, TSHandle<T>& io_hMember, const TSHandle<T>& in_hNew,
                       const char* in_szAssertText, const ModelSourceLocation& in_where) {
    if (!modelAssert(!in_hNew.isNull(), in_szAssertText, in_logger, in_where)) return false;
    if (!io_hMember.isNull()) return false;  // never replaced
    io_hMember = in_hNew;
    return true;
}

// Resetter of a single child from a raw pointer (ownership passes): the
// member holds the new child (the object already held stays as it is), or
// nothing after a null pointer, which raises in_szAssertText (the form
// "!p<Class>.isNull()").
template <class T>
void resetModelChild(const Logger& in_logger, TSHandle<T>& io_hMember, T* in_pNew, const char* in_szAssertText,
                     const ModelSourceLocation& in_where) {
    if (!modelAssert(in_pNew != nullptr, in_szAssertText, in_logger, in_where)) {
        io_hMember = TSHandle<T>();
        return;
    }
    io_hMember = in_pNew;  // the object already held stays as it is
}

// Look-up by key: DEBUG "getting <kind>: <key>"; a missing key gives ERROR
// "failed to get <kind>: <key>" and a null handle (never an assertion).
// Otherwise a new handle sharing the child's count.
template <class Map, class Key>
typename Map::mapped_type lookUpModelChild(const Logger& in_logger, const Map& in_map, const Key& in_key,
                                           const char* in_szKind, const ModelSourceLocation& in_where) {
    logModelLine(in_logger, DEBUG_LOG_LEVEL, in_where,
                 [&](std::ostream& out) { out << "getting " << in_szKind << ": " << in_key; });
    const auto ite = in_map.find(in_key);
    if (ite == in_map.end()) {
        logModelLine(in_logger, ERROR_LOG_LEVEL, in_where,
                     [&](std::ostream& out) { out << "failed to get " << in_szKind << ": " << in_key; });
        return typename Map::mapped_type();
    }
    return ite->second;
}

// A text key from a possibly null C string (null looks up the empty text).
inline std::string modelTextKey(const char* in_szKey) { return in_szKey ? std::string(in_szKey) : std::string(); }

// Listing: a non-empty output vector raises in_szAssertText (the form
// "out_vec<Class>.empty()") and answers false with the vector untouched;
// otherwise DEBUG "getting all <kind in the plural>", a handle to every
// child appended in the map's order (ascending keys for an ordered map) and
// true.  The second form sorts the result with in_less afterwards.
template <class Map, class Handle>
bool listModelChildren(const Logger& in_logger, const Map& in_map, std::vector<Handle>& out_vec,
                       const char* in_szAssertText, const char* in_szKindPlural, const ModelSourceLocation& in_where) {
    if (!modelAssert(out_vec.empty(), in_szAssertText, in_logger, in_where)) return false;
    logModelLine(in_logger, DEBUG_LOG_LEVEL, in_where,
                 [&](std::ostream& out) { out << "getting all " << in_szKindPlural; });
    out_vec.reserve(in_map.size());
    for (const auto& entry : in_map) out_vec.push_back(Handle(entry.second));
    return true;
}

template <class Map, class Handle, class Less>
bool listModelChildren(const Logger& in_logger, const Map& in_map, std::vector<Handle>& out_vec,
                       const char* in_szAssertText, const char* in_szKindPlural, Less in_less,
                       const ModelSourceLocation& in_where) {
    if (!listModelChildren(in_logger, in_map, out_vec, in_szAssertText, in_szKindPlural, in_where)) return false;
    std::stable_sort(out_vec.begin(), out_vec.end(), in_less);
    return true;
}

// Display-name check: clears io_strDisplayName, then stores in_szName and
// answers true when the whole text matches "([-0-9a-zA-Z_ ]*)" (ASCII
// letters, digits, '-', '_' and the space; the empty text matches).  Any other
// character, or a null text, answers false and leaves the name empty.
// Should the expression not compile: FATAL "Invalid regular expression: "
// and the reason in double quotes, false.  The caller reports a refusal.
bool checkDisplayName(const Logger& in_logger, std::string& io_strDisplayName, const char* in_szName,
                      const ModelSourceLocation& in_where);

// Check of a path attribute read from the configuration, before it is used
// under the installation directory in_strInstallDir:
//  - a relative path is taken below the installation directory;
//  - an absolute path is accepted only when it lies inside the installation
//    directory (it is then used as it stands);
//  - an empty text, a path holding "..", or an absolute path elsewhere, is
//    refused: ERROR "refused path attribute <in_szAttribute>: \"<text>\"
//    (<reason>)" and false, out_strPath untouched.
// On success out_strPath is the resolved path and the answer true.
bool resolveInstallationPath(const Logger& in_logger, const std::string& in_strInstallDir, const char* in_szAttribute,
                             const char* in_szPath, std::string& out_strPath, const ModelSourceLocation& in_where);

// True when a name that may become part of a file path (a tone set name, for
// example) holds neither '/' nor "..".
bool isSafePathComponent(const std::string& in_strName);

} // namespace Pstn
} // namespace Telvaro

#endif
