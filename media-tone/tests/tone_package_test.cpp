// The tone package the build makes: its members (unzip), its scrambled copy
// (the XOR worked out by Python, not by our code), and the package read
// through the scrambled-archive file system the way the tone detectors
// read it: the windower configuration (32 ms windows, 32 ms hop) and the
// script "dtmf", whose all_dtmfs gives the sixteen keys on sox audio.
#include <telvaro/AudioClassifierSet.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/media/PreconnectTonesClassifier.h>
#include <telvaro/zzip/ZIPEncryptedFileSystem.h>

#include "ToneSignals.h"

#include <mathxpr/MathXpr.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace Telvaro;

namespace {

std::string runOutput(const std::string& in_strCommand) {
    std::string strOut;
    if (FILE* p = ::popen(in_strCommand.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) strOut.append(buffer, n);
        ::pclose(p);
    }
    return strOut;
}

// "ok" when in_strScrambled is in_strPlain XORed with the key (hex).
std::string pythonChecksXor(const std::string& in_strPlain, const std::string& in_strScrambled, const std::string& in_strHexKey) {
    return runOutput("/usr/bin/python3 -c \"import sys; k=bytes.fromhex(sys.argv[3]); p=open(sys.argv[1],'rb').read(); "
                     "s=open(sys.argv[2],'rb').read(); "
                     "print('ok' if len(p)==len(s)>0 and all(a ^ k[i % 16] == b for i, (a, b) in enumerate(zip(p, s))) else 'bad')\" '" +
                     in_strPlain + "' '" + in_strScrambled + "' " + in_strHexKey);
}

// The default key, "voxmantle-tones!", written out apart from our code.
const char* const kDefaultKeyHex = "766f786d616e746c652d746f6e657321";

TEST(TonePackage, MembersAndScrambledCopy) {
    EXPECT_EQ("dsp/LinearAudioWindowerConfig.xml\ntonedb/tone-set.rng\ntonedb/us.xml\ntones/dtmf.xpr\n",
              runOutput("unzip -Z1 '" VOXMANTLE_TONE_PACKAGE_ZIP "' | sort"));
    EXPECT_EQ("ok\n", pythonChecksXor(VOXMANTLE_TONE_PACKAGE_ZIP, VOXMANTLE_TONE_PACKAGE_SCRAMBLED, kDefaultKeyHex));
    // The members are the sources.
    EXPECT_EQ(runOutput("cat '" VOXMANTLE_TONE_PACKAGE_DIR "/tones/dtmf.xpr'"),
              runOutput("unzip -p '" VOXMANTLE_TONE_PACKAGE_ZIP "' tones/dtmf.xpr"));
}

TEST(TonePackage, ScramblerTakesAKeyAndNeverPrintsIt) {
    const std::string strOut = std::string(::testing::TempDir()) + "tone-package-other-key.zip";
    const std::string strKey = "00112233445566778899aabbccddeeff";
    const std::string strRun = "'" VOXMANTLE_TONE_PACKAGE_SCRAMBLER "' --key " + strKey + " '" VOXMANTLE_TONE_PACKAGE_ZIP "' '" + strOut + "' 2>&1";
    EXPECT_EQ("", runOutput(strRun));
    EXPECT_EQ("ok\n", pythonChecksXor(VOXMANTLE_TONE_PACKAGE_ZIP, strOut, strKey));
    ZIPEncryptedFileSystem::Key key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x11 * i);
    ZIPEncryptedFileSystem fs(key);
    EXPECT_TRUE(fs.setZIPArchive(strOut.c_str()));
    std::remove(strOut.c_str());
    // Refusals: a short key, a missing file; the key is not echoed.
    const std::string strBad = runOutput("'" VOXMANTLE_TONE_PACKAGE_SCRAMBLER "' --key 00112233 a b 2>&1; echo status $?");
    EXPECT_NE(std::string::npos, strBad.find("status 2"));
    EXPECT_EQ(std::string::npos, strBad.find("00112233"));
    EXPECT_NE(std::string::npos, runOutput("'" VOXMANTLE_TONE_PACKAGE_SCRAMBLER "' /nonexistent/x " + strOut + " 2>&1; echo status $?").find("status 1"));
}

TEST(TonePackage, ReadScrambledAsTheDetectorsReadIt) {
    TSHandle<VirtualFileSystem> hFs(new ZIPEncryptedFileSystem());
    ASSERT_TRUE(dynamic_cast<ZIPEncryptedFileSystem&>(*hFs).setZIPArchive(VOXMANTLE_TONE_PACKAGE_SCRAMBLED));
    ParameterTrie config;
    config.setStringParameter("voxmantle.math.xpr.scriptLoader.scriptsDir", "./dsp;./tones");

    AudioClassifierSet set;
    ASSERT_TRUE(set.configure(config, hFs));
    EXPECT_EQ(8000u, set.getConfig().m_uiSampleRate);
    EXPECT_EQ(256u, set.getWindowLength());
    double dStep = 0.0;
    ASSERT_TRUE(Telvaro::Media::PreconnectTonesClassifier::getWindowTimeStep(&set, dStep));
    EXPECT_DOUBLE_EQ(Telvaro::Media::PreconnectTonesClassifier::cTIME_STEP, dStep);

    // The DTMF classifier's script calls the package's all_dtmfs.
    Math::Xpr::Evaluator evaluator;
    ASSERT_TRUE(evaluator.configure(config, hFs));
    ASSERT_TRUE(evaluator.addExpression(new Math::Xpr::VariableImpl("audio")));
    std::istringstream script("dtmfs() = dtmf.all_dtmfs(audio);\n");
    ASSERT_TRUE(evaluator.addScript(script, "Dtmfs_autogen"));
    ASSERT_TRUE(evaluator.link(true)) << evaluator.getLastError();
    ASSERT_TRUE(evaluator.reconfigureExpressions());
    auto hDtmfs = evaluator.getFunction("Dtmfs_autogen.dtmfs");
    ASSERT_FALSE(hDtmfs.isNull());
    if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    std::vector<double> vSignal(800, 0.0);
    const std::vector<double> vKey = Telvaro::Test::soxKey('#', 0.1);
    vSignal.insert(vSignal.end(), vKey.begin(), vKey.end());
    Math::DoubleVector vMax(16, 0.0);
    for (std::size_t uiStart = 0; uiStart + 256 <= vSignal.size(); uiStart += 256) {
        Math::DoubleVector window;
        window.assign(vSignal.begin() + static_cast<std::ptrdiff_t>(uiStart),
                      vSignal.begin() + static_cast<std::ptrdiff_t>(uiStart + 256));
        ASSERT_TRUE(evaluator.getVariable("audio")->assign(window));
        Math::DoubleVector values;
        ASSERT_TRUE(hDtmfs->evaluate(values));
        ASSERT_EQ(16u, values.size());
        for (std::size_t k = 0; k < 16; ++k) vMax[k] = std::max(vMax[k], values[k]);
    }
    for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(k == 11 ? 1.0 : 0.0, vMax[k]) << k;
}

} // namespace
