// Test helper: the files a RelaxNG schema pulls in with <include> and
// <externalRef>, as one table that the test of every reader of a schema
// runs through that reader: files it must refuse (a document type
// declaration, a FIFO, a directory, an http:// include or external
// reference, a refused file two includes down, a name whose escapes hide a
// NUL character, one refused file included 10,000 times, a refused file
// beside files with faults of their own, a file on "another host" named
// "//host/..." included 1,000 times) and files it must take (an
// include, an include of an include, an include beside a schema in a folder
// whose name has a blank or a non-ASCII letter, which libxml2 names with
// %-escapes).  A port that counts the connections made to it tells
// whether anything was fetched from the network.
#ifndef TELVARO_TEST_SCHEMAPULLINS_H
#define TELVARO_TEST_SCHEMAPULLINS_H

#include "FifoCall.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Telvaro {
namespace Test {

// A TCP port on 127.0.0.1 counting the connections made to it.  A thread
// of its own accepts each one, counts it and closes it at once, so a client
// waiting for an answer sees the end of the stream (and the count is made
// before the client can go on).
class ConnectionCounter {
public:
    ConnectionCounter() {
        m_iListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t uiLength = sizeof address;
        if (m_iListen < 0 || ::bind(m_iListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_iListen, 16) != 0 ||
            ::getsockname(m_iListen, reinterpret_cast<sockaddr*>(&address), &uiLength) != 0 ||
            ::pipe2(m_aiStop, O_CLOEXEC) != 0) {
            if (m_iListen >= 0) ::close(m_iListen);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        m_iPort = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ConnectionCounter() {
        const char c = 0;
        while (::write(m_aiStop[1], &c, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
        ::close(m_aiStop[0]);
        ::close(m_aiStop[1]);
        ::close(m_iListen);
    }
    ConnectionCounter(const ConnectionCounter&) = delete;
    ConnectionCounter& operator=(const ConnectionCounter&) = delete;

    int port() const { return m_iPort; }
    std::size_t count() const { return m_uiCount.load(); }

private:
    void run() {
        for (;;) {
            pollfd aFds[2] = {{m_iListen, POLLIN, 0}, {m_aiStop[0], POLLIN, 0}};
            if (::poll(aFds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (aFds[1].revents != 0) return;
            if (aFds[0].revents & POLLIN) {
                const int iFd = ::accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (iFd >= 0) {
                    ++m_uiCount;
                    ::close(iFd);
                }
            }
        }
    }

    int m_iListen = -1;
    int m_aiStop[2] = {-1, -1};
    int m_iPort = 0;
    std::atomic<std::size_t> m_uiCount{0};
    std::thread m_thread;
};

// One schema a reader is given.
struct SchemaPullIn {
    std::string strName;
    std::string strFile;     // where to write the schema, below the table's folder
    std::string strSchema;   // the schema's text
    std::string strRefused;  // the file refused, empty when the schema is taken
    std::string strReason;   // why
    // libxml2's reports that must be written beside the refusal, each once,
    // as libxml2 words them (the refusal hides no report about another
    // file); nothing else of libxml2's is.
    std::vector<std::string> vReports = {};
    // The whole ERROR entry of the refusal.
    std::string message() const { return "refused to load " + strRefused + ": " + strReason; }
};

// How many times the row "a refused file included 10,000 times" includes it.
const int s_iRepeatedIncludes = 10000;
// How many times the row of a file named "//host/..." includes it.
const int s_iOtherHostIncludes = 1000;

// The table, with the files its schemas pull in written into in_strDir (the
// FIFO among them: pass it to returnsWithoutWriter) and two folders below
// it, "a b" and "tönes".  Every schema includes in_strGrammar, the name of
// the reader's own schema copied into in_strDir, so a schema whose files are
// all taken works as the reader's own.  Write each schema to its strFile
// below in_strDir and read it from there (its relative names are found
// beside it).  The http:// names are on in_iPort of 127.0.0.1.
inline std::vector<SchemaPullIn> schemaPullIns(const std::string& in_strDir, const std::string& in_strGrammar,
                                               int in_iPort) {
    const auto grammar = [](const std::string& in_strBody) {
        return "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\">" + in_strBody + "</grammar>\n";
    };
    const auto write = [&](const std::string& in_strName, const std::string& in_strText) {
        std::ofstream out(in_strDir + "/" + in_strName, std::ios::binary | std::ios::trunc);
        out << in_strText;
        if (!out) throw std::runtime_error("cannot write " + in_strName);
    };
    const auto folder = [&](const std::string& in_strName) {
        const std::string strPath = in_strDir + "/" + in_strName;
        if (::access(strPath.c_str(), F_OK) != 0 && ::mkdir(strPath.c_str(), 0700) != 0)
            throw std::runtime_error("cannot make " + strPath);
        return strPath;
    };
    const std::string strTyped = "<?xml version=\"1.0\"?>\n<!DOCTYPE grammar [<!ENTITY name \"pulledInTyped\">]>\n" +
                                 grammar("<define name=\"&name;\"><empty/></define>");
    write("part.rng", grammar("<define name=\"pulledInPart\"><empty/></define>"));
    write("outer.rng", grammar("<include href=\"part.rng\"/>"));
    write("typed.rng", strTyped);
    write("nested.rng", grammar("<include href=\"typed.rng\"/>"));
    // Each with a fault of its own: a reference to nothing defined.
    write("typo.rng", grammar("<define name=\"pulledInTypo\"><ref name=\"typo\"/></define>"));
    write("misspelt.rng", grammar("<define name=\"pulledInMisspelt\"><ref name=\"misspelt\"/></define>"));
    // Refers to what typed.rng defines.
    write("usesTyped.rng", grammar("<define name=\"pulledInUsesTyped\"><ref name=\"pulledInTyped\"/></define>"));
    const std::string strFifo = in_strDir + "/fifo.rng";
    if (::access(strFifo.c_str(), F_OK) != 0) makeFifo(strFifo);
    const std::string strFolder = folder("folder.rng");
    // "tönes" in UTF-8.
    const std::string strBlank = "a b";
    const std::string strLetter = "t\xC3\xB6nes";
    for (const std::string& strName : {strBlank, strLetter}) {
        folder(strName);
        write(strName + "/plain.rng", grammar("<define name=\"pulledInPlain\"><empty/></define>"));
        write(strName + "/typed.rng", strTyped);
    }
    // A small file refused (typed.rng) included over and over.
    std::string strRepeated;
    for (int i = 0; i < s_iRepeatedIncludes; ++i) strRepeated += "<include href=\"typed.rng\"/>";
    // A file named with two slashes, "//host/...", included on lines of
    // their own and referenced: libxml2 hands its loader such a name with
    // one slash less, and its reports name it as written.
    const std::string strOtherHost = "//voxmantle-other-host/x.rng";
    std::string strOtherHostIncludes;
    for (int i = 0; i < s_iOtherHostIncludes; ++i) strOtherHostIncludes += "\n<include href=\"" + strOtherHost + "\"/>";
    strOtherHostIncludes += "\n<define name=\"pulledInOtherHost\"><externalRef href=\"" + strOtherHost + "\"/></define>\n";

    // The schema in in_strFolder (empty: in_strDir itself), including the
    // reader's own and in_strMore.
    const auto including = [&](const std::string& in_strFolder, const std::string& in_strMore) {
        return grammar("<include href=\"" + (in_strFolder.empty() ? "" : std::string("../")) + in_strGrammar + "\"/>" +
                       in_strMore);
    };
    const auto include = [&](const std::string& in_strHref) {
        return including("", "<include href=\"" + in_strHref + "\"/>");
    };
    const auto includeIn = [&](const std::string& in_strFolder, const std::string& in_strHref) {
        return including(in_strFolder, "<include href=\"" + in_strHref + "\"/>");
    };
    const auto includeAll = [&](const std::vector<std::string>& in_vHrefs) {
        std::string strIncludes;
        for (const std::string& strHref : in_vHrefs) strIncludes += "<include href=\"" + strHref + "\"/>";
        return including("", strIncludes);
    };
    const std::string strHttp = "http://127.0.0.1:" + std::to_string(in_iPort);
    const std::string strTypedReason = "a document type declaration is not allowed";
    const std::string strNetReason = "not a local file (nothing is fetched from the network)";
    const std::string strHere = "including.rng";
    return {
        {"include", strHere, include("part.rng"), "", ""},
        {"include of an include", strHere, include("outer.rng"), "", ""},
        {"include beside a schema in a folder with a blank", strBlank + "/" + strHere, includeIn(strBlank, "plain.rng"),
         "", ""},
        {"include beside a schema in a folder with a non-ASCII letter", strLetter + "/" + strHere,
         includeIn(strLetter, "plain.rng"), "", ""},
        {"include of a folder with a blank", strHere, include("a%20b/plain.rng"), "", ""},
        {"document type declaration", strHere, include("typed.rng"), in_strDir + "/typed.rng", strTypedReason},
        {"include of a document type declaration", strHere, include("nested.rng"), in_strDir + "/typed.rng",
         strTypedReason},
        {"document type declaration in a folder with a blank", strBlank + "/" + strHere,
         includeIn(strBlank, "typed.rng"), in_strDir + "/" + strBlank + "/typed.rng", strTypedReason},
        // libxml2 hands a file: URL over as written: the path opened is the
        // one unescaped, and that is the one checked.
        {"document type declaration behind a file URL's escapes", strHere,
         include("file://" + in_strDir + "/typ%65d.rng"), in_strDir + "/typed.rng", strTypedReason},
        // Unescaped and cut at the NUL, the name would be part.rng's.
        {"escaped NUL character", strHere, include("file://" + in_strDir + "/part.rng%00.txt"),
         "file://" + in_strDir + "/part.rng%00.txt", "an escaped NUL character in its name"},
        {"a refused file included 10,000 times", strHere, including("", strRepeated), in_strDir + "/typed.rng",
         strTypedReason},
        {"a refused file beside two files with a fault of their own", strHere,
         includeAll({"typed.rng", "typo.rng", "misspelt.rng"}), in_strDir + "/typed.rng", strTypedReason,
         {"Reference typo has no matching definition", "Reference misspelt has no matching definition"}},
        // Whether pulledInTyped would have been defined cannot be told
        // without reading the refused file: its reference is reported too.
        {"a refused file beside one referring to its definition and one with a fault of its own", strHere,
         includeAll({"typed.rng", "usesTyped.rng", "typo.rng"}), in_strDir + "/typed.rng", strTypedReason,
         {"Reference typo has no matching definition", "Reference pulledInTyped has no matching definition"}},
        {"a file named //host/... included 1,000 times on lines of their own", strHere,
         including("", strOtherHostIncludes), strOtherHost.substr(1), "No such file or directory"},
        {"FIFO", strHere, include("fifo.rng"), strFifo, "not a regular file"},
        {"directory", strHere, include("folder.rng"), strFolder, "a directory, not a regular file"},
        {"http include", strHere, include(strHttp + "/included.rng"), strHttp + "/included.rng", strNetReason},
        {"http external reference", strHere,
         including("", "<define name=\"pulledInRemote\"><externalRef href=\"" + strHttp +
                           "/referenced.rng\"/></define>"),
         strHttp + "/referenced.rng", strNetReason},
    };
}

} // namespace Test
} // namespace Telvaro

#endif
