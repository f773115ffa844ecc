// The first ExternalFileGuard of a process puts its loader in libxml2's
// place while other threads may be loading files outside every guard, each
// load then running that loader.  The test of this file runs in a process of
// its own (CTest runs each test file so), where no guard was made before;
// under ThreadSanitizer a loader handed over without synchronisation is
// reported as a data race.
#include <xml/XmlUtil.h>

#include "TempDir.h"

#include <libxml/parser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace Telvaro {
namespace XML {
namespace {

TEST(GuardedLoaderInstallTest, TheFirstGuardIsMadeWhileAnotherThreadLoadsFilesOutsideEveryGuard) {
    ::Telvaro::Test::TempDir dir;
    dir.write("doc.xml", "<r/>");
    const std::string strFile = dir.str() + "/doc.xml";
    initializeLibrary();
    const xmlExternalEntityLoader before = xmlGetExternalEntityLoader();
    // The threads share relaxed atomics only, which order nothing: the
    // loader's hand-over must be synchronised by the install itself.
    std::atomic<unsigned> loads{0};
    std::atomic<unsigned> failures{0};
    std::atomic<bool> stop{false};
    std::thread loading([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            // xmlReadFile opens the file through libxml2's loader.
            xmlDoc* pDoc = xmlReadFile(strFile.c_str(), nullptr, XML_PARSE_NONET);
            if (pDoc) xmlFreeDoc(pDoc);
            else failures.fetch_add(1, std::memory_order_relaxed);
            loads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (loads.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    unsigned uiAtInstall = 0;
    {
        const Logger logger("voxmantle.xml.test");
        ExternalFileGuard guard(logger, 4096);
        uiAtInstall = loads.load(std::memory_order_relaxed);
    }
    // A few loads through the loader installed, outside every guard.
    while (loads.load(std::memory_order_relaxed) < uiAtInstall + 3) std::this_thread::yield();
    stop.store(true, std::memory_order_relaxed);
    loading.join();
    EXPECT_NE(before, xmlGetExternalEntityLoader()) << "not the process's first guard";
    EXPECT_EQ(0u, failures.load());
    closeLibrary();
}

} // namespace
} // namespace XML
} // namespace Telvaro
