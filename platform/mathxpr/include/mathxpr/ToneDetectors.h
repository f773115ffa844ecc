// The tone-detector functions of the expression language:
// SingleToneDetector, DualToneDetector, TripleToneDetector and
// FrequencyModulatedToneDetector (registered when the library is loaded).
//
// Each takes one analysis window of linear audio (8000 samples/s, the 16-bit
// scale of the G.711 conversions) and gives one value in 0..1: how surely
// the tone element is sounding through the window.  The measures and the
// way they combine are described in GRAMMAR.md ("Tone detectors").
//
// ToneWindowAnalyzer is the computation behind the four functions; it is
// public so that tests and benchmarks can look at its measures.  The
// analyzers of one thread that measure a window alone share what depends on
// the window only: its sums, its Hann-weighted samples and the spectrum
// samples of their peak searches, which one pass computes for every search
// the analyzers asked for on the window before (the busy and reorder tones
// of a set, the three tones of a SIT, are measured on the same window).
//
// DtmfDetector (XprDtmfDetector.cpp) gives the sixteen DTMF keys at once,
// one value each (0 or 1) in RFC 2833 event order (0-9, *, #, A-D);
// DtmfReceiver is the computation behind it.
#ifndef TELVARO_MATHXPR_TONEDETECTORS_H
#define TELVARO_MATHXPR_TONEDETECTORS_H

#include <cstddef>
#include <vector>

namespace Telvaro {
namespace Math {
namespace Xpr {

// Whether the name is one of the tone-detector functions, DtmfDetector
// included (which
// isBuiltinFunctionName also counts among the built-ins: a generated tone
// script must not define a tone of that name).
bool isToneDetectorFunctionName(const char* in_szName);

class ToneWindowAnalyzer {
public:
    // While one lives on a thread, its owner holds the in_uiCount samples at
    // in_pSamples unchanged: the analyzers of the thread recognise them by
    // their address instead of comparing them with the window they share.
    // A classifier set opens one around the functions that read one window.
    // Assigning or binding a variable of the expression language on the
    // thread ends the holding (so does the object's end; they nest).
    class HeldSamples {
    public:
        HeldSamples(const double* in_pSamples, std::size_t in_uiCount);
        ~HeldSamples();
        HeldSamples(const HeldSamples&) = delete;
        HeldSamples& operator=(const HeldSamples&) = delete;
        // Ends the holding of every HeldSamples of the thread.
        static void releaseAll();

    private:
        const double* m_pPreviousSamples;
        std::size_t m_uiPreviousCount;
        unsigned long long m_ullPreviousSerial;
    };

    enum Kind { eSINGLE = 1, eDUAL = 2, eTRIPLE = 3, eMODULATED = 4 };

    // Sample rate the functions assume (the analysis windows' rate).
    static constexpr double s_dSAMPLE_RATE = 8000.0;
    // Mean power of a 0 dBm0 sine on the 16-bit scale (G.711 mu-law: full
    // scale 8159 << 2 is +3.17 dBm0).
    static const double s_dPOWER_0DBM0;
    static constexpr double s_dDEFAULT_MIN_LEVEL_DBM0 = -38.0;
    static constexpr double s_dDEFAULT_MAX_TWIST_DB = 10.0;

    // What one window showed of one expected frequency.
    struct Component {
        double dNominal = 0.0;    // Hz, as configured
        double dTolerance = 0.0;  // Hz, accepted offset (deviation, at least the floor)
        double dFrequency = 0.0;  // Hz, measured (peak or centroid)
        double dLevelDbm0 = -200.0;
        double dFrequencyScore = 0.0;
        double dLevelScore = 0.0;
    };

    ToneWindowAnalyzer();

    // The loops over a window's samples are compiled for these instruction
    // sets; the widest the processor runs is used.  A test may pick
    // another one for every analyzer: false when the processor does not
    // run it.
    enum InstructionSet { eSSE2, eAVX2_FMA, eAVX512 };
    static bool useInstructionSet(InstructionSet in_set);
    // |Y(f)|^2 over in_uiSamples samples at each of in_uiCount frequencies
    // (Hz), computed side by side by the Goertzel passes of the instruction
    // set in use, as the peak searches of a thread's analyzers compute
    // theirs together on a shared window.  For tests and benchmarks: a
    // frequency's power is the same bits whatever frequencies share its
    // passes and wherever it sits in them.
    static void goertzelPowers(const double* in_pSamples, std::size_t in_uiSamples, const double* in_pFrequencies,
                               double* out_pPowers, std::size_t in_uiCount);

    // Configures the analyzer.  Frequencies and deviations in Hz: for
    // eSINGLE/eDUAL/eTRIPLE one (frequency, deviation) pair per tone; for
    // eMODULATED the tone's frequency and deviation, then the modulation
    // (carrier) frequency and its deviation.  False, and the analyzer
    // unusable, when the count does not fit the kind, a frequency is not in
    // (0, 4000] (a modulation frequency may be 0), a deviation is negative
    // or not below its frequency, or a limit is not finite.
    bool configure(Kind in_kind, const std::vector<double>& in_vFrequencyDeviationPairs, double in_dMinLevelDbm0,
                   double in_dMaxTwistDb);
    bool isConfigured() const { return m_bConfigured; }

    // The value of one window (0..1).  False for an unconfigured analyzer
    // or a window of fewer than s_uiMIN_WINDOW samples; a window holding a
    // value that is not finite gives 0.
    bool analyse(const double* in_pSamples, std::size_t in_uiCount, double& out_dValue);
    static const std::size_t s_uiMIN_WINDOW = 32;

    // Forgets the window kept for tones too close to be told apart in one
    // window (see GRAMMAR.md).
    void forgetHistory();
    // How many windows of this length (the last ones) are measured
    // together: 1, or enough for two close tones, or a modulated tone and
    // its side bands, to be four bins apart (at most 8).
    std::size_t windowsNeeded(std::size_t in_uiCount) const;

    // Measures of the last analysed window.  (Those that its value did not
    // need are worked out when first asked for.)
    const std::vector<Component>& getComponents() const;
    // Share of the window's power in the expected tones (0..1).
    double getPurity() const;
    // Modulated form: the side bands' power against the tone's peak (1 when
    // no modulation frequency is given, 0 when the windows cannot tell them
    // from the tone).
    double getModulationShare() const { return m_measures.dModulationShare; }
    double getTotalLevelDbm0() const;

private:
    // The measures of a window (or of the joined windows, in_uiJoinedCount
    // samples, when m_bJoinedSums), once analyse has settled which.
    void measureWindow(const double* in_pSamples, std::size_t in_uiCount, std::size_t in_uiJoinedCount,
                       double& out_dValue);
    void prepareWindow(std::size_t in_uiCount);
    // The powers of measurePeaks' grid over the current window.
    void gridPowers();
    // |Y(f)|^2 of the windowed signal at f Hz (Goertzel), for one or for
    // several frequencies.
    double power(double in_dFrequency) const;
    void powers(const double* in_pFrequencies, double* out_pPowers, std::size_t in_uiCount) const;
    // The same from the frequencies' Goertzel coefficients (2 cos(w)).
    static double coefficient(double in_dFrequency);
    void powersOf(const double* in_pCoefficients, double* out_pPowers, std::size_t in_uiCount) const;
    // At most this many tones (the triple form).
    static const std::size_t kMaxComponents = 3;
    // One peak search: its grid's place in m_vGrid, the highest sample of
    // the grid and its neighbours (0 past the grid's ends), then what it
    // found.
    struct PeakSearch {
        double dCenter = 0.0;
        double dStep = 0.0;
        long lHalf = 0;
        std::size_t uiFirst = 0;
        bool bFolded = false;  // a grid frequency is outside (0, fs/2)
        std::size_t uiCount = 0;
        std::size_t uiBest = 0;
        double adAround[3] = {0.0, 0.0, 0.0};
        double dFrequency = 0.0;
        double dPeak = 0.0;  // power at dFrequency
    };
    // Peak search around every component at once, up to each one's highest
    // sample.
    void locatePeaks();
    // Whether some component's level is surely below its score's ramp (the
    // window's value is then 0), from its highest sample and neighbours.
    bool someLevelSurelyBelow() const;
    // Finishes locatePeaks' searches: each component's frequency, level and
    // scores, and the purity against the window's power in_dTotal; gives
    // the product of the scores but the purity's.
    double finishPeaks(const PeakSearch* in_pSearches, double in_dTotal, double in_dWindowSum) const;
    void startPeakSearch(PeakSearch& out_search, double in_dCenter, double in_dReach);
    void locatePeak(PeakSearch& io_search);
    static void finishPeakSearch(PeakSearch& io_search);
    void findPeak(double in_dCenter, double in_dReach, double& out_dFrequency, double& out_dPower);
    // Band ratio, centroid and side bands of the modulated form.
    void measureBand(Component& io_component, double& out_dBandShare, double& out_dModulationShare);
    double levelScore(double in_dLevelDbm0) const;
    double frequencyScore(const Component& in_component) const;

    Kind m_kind;
    bool m_bConfigured;
    mutable std::vector<Component> m_vComponents;
    double m_dModulation;
    double m_dModulationDeviation;
    double m_dMinLevelDbm0;
    double m_dMaxTwistDb;
    // Window of the last size seen, its sum and sum of squares.
    std::vector<double> m_vWindow;
    double m_dWindowSum;
    // The windowed, DC-free samples of the current window: m_vWindowed, or
    // (a window measured alone) those the analyzers of the thread share.
    std::vector<double> m_vWindowed;
    const double* m_pWindowed;
    std::size_t m_uiWindowed;
    // What the thread's analyzers share of the window being analysed (null
    // while a window is measured with those before it).
    struct SharedWindow;
    SharedWindow* m_pShared;
    // The thread's shared window holding these samples (taken in when none
    // does).
    static SharedWindow& sharedWindow(const double* in_pSamples, std::size_t in_uiCount);
    // Frequencies sampled by the current measure and their powers.
    std::vector<double> m_vGrid;
    std::vector<double> m_vGridPowers;
    // measurePeaks' grid (in m_vGrid) with its coefficients, valid for
    // windows of this length (0: none).
    std::vector<double> m_vGridCoefficients;
    std::size_t m_uiPeakGridWindow;
    // (The measures a window's value did not need are finished by the
    // getters: what finishing needs is kept with them.)
    PeakSearch m_aSearches[kMaxComponents];
    // The measures of a window beside its components' (what a window
    // measured once gives every analyzer of its configuration).
    struct Measures {
        double dPurity = 0.0;
        double dModulationShare = 0.0;
        double dTotalLevelDbm0 = -200.0;
        // The window's power, its level not worked out yet.
        bool bTotalLevelPending = false;
        double dTotalPower = 0.0;
        // The peak searches located, not finished (the value was 0), and the
        // window's weight sum they were measured with.
        bool bPeaksPending = false;
        PeakSearch aPendingSearches[kMaxComponents];
        double dPendingWindowSum = 0.0;
    };
    mutable Measures m_measures;
    // The power of a component's peak at or below which its level is below
    // its score's ramp with a margin (usable when m_bLevelBound).
    bool m_bLevelBound;
    double m_dBelowRampPower;
    void settleMeasures() const;
    // The last windows joined (kept only when windowsNeeded > 1).
    std::vector<double> m_vHistory;
    // Where the last windows start in m_vHistory (the samples before are
    // windows already dropped).
    std::size_t m_uiHistoryFirst;
    // Once as many windows as are joined have come (of one length, with no
    // forgetting), the joined windows are measured from sums kept per
    // window instead of from their samples: each window's spectrum at the
    // joined peak search's frequencies and a bin either side of each (the
    // Hann weighting of the joined windows is a sum of the three), its sum
    // and its sum of squares, so that a window costs one pass over its own
    // samples.  Ring of m_uiJoinedWindows windows of m_uiJoinedLength.
    std::size_t m_uiJoinedLength;
    std::size_t m_uiJoinedWindows;
    std::size_t m_uiJoinedCount;  // windows summed since the last start
    std::size_t m_uiJoinedNext;   // slot of the next window (the oldest once full)
    std::vector<double> m_vJoinedCoefficients;  // Goertzel coefficients of the frequencies summed
    double m_dJoinedUpRe = 1.0;                 // e^{i W/2}, W = 2 pi / (windows x length)
    double m_dJoinedUpIm = 0.0;
    std::vector<double> m_vJoinedTurnRe;        // e^{-i w}, then e^{-i w (length - 1)}, per frequency
    std::vector<double> m_vJoinedTurnIm;
    std::vector<double> m_vJoinedShiftRe;       // e^{-i w length j}, per window place j and frequency
    std::vector<double> m_vJoinedShiftIm;
    std::vector<double> m_vJoinedHannRe;        // the Hann window's own spectrum at each grid frequency
    std::vector<double> m_vJoinedHannIm;
    std::vector<double> m_vJoinedRe;            // per slot and frequency: the window's spectrum
    std::vector<double> m_vJoinedIm;
    std::vector<double> m_vJoinedSum;           // per slot: sum of the samples, of their squares, finite
    std::vector<double> m_vJoinedSquares;
    std::vector<char> m_vJoinedFinite;
    std::vector<double> m_vJoinedS1;            // scratch: the Goertzel states
    std::vector<double> m_vJoinedS2;
    // Whether gridPowers reads the joined sums.
    bool m_bJoinedSums;
    // Starts the joined sums over for windows of this length.
    void startJoinedSums(std::size_t in_uiLength, std::size_t in_uiWindows);
    // Adds the window to the joined sums: true once they hold every window
    // joined.
    bool addJoinedWindow(const double* in_pSamples, std::size_t in_uiCount);
    // The reach of the peak search around a component, in Hz.
    double peakReach(std::size_t in_uiComponent, double in_dBin) const;
    // windowsNeeded for the last length asked (0: none since configure).
    std::size_t countWindowsNeeded(std::size_t in_uiCount) const;
    mutable std::size_t m_uiWindowsNeededFor;
    mutable std::size_t m_uiWindowsNeeded;
};

// The DTMF receiver behind DtmfDetector: audio of any length in, measured
// at the eight DTMF frequencies sample by sample in sub-blocks of 4 ms (one
// complex DFT value per frequency and sub-block, its phase taken against
// the absolute sample count), four sub-blocks making a block of 16 ms every
// 4 ms.  A block shows a key when the strongest row and column frequencies
// are loud enough, within the twist limits and hold most of the block's
// power (in silence, that share is the part of the block the key fills);
// the phase turn of each of the two from block to block gives its
// frequency offset, which must stay within the tolerance.  A key starts
// after s_uiON_BLOCKS such blocks in a row and ends after s_uiOFF_BLOCKS
// blocks that no longer hold it, checked with the level and twist limits
// widened by s_dKEEP_MARGIN_DB (GRAMMAR.md, "DTMF").  Nothing is
// allocated after construction.
class DtmfReceiver {
public:
    static constexpr std::size_t s_uiKEYS = 16;
    static constexpr std::size_t s_uiSUB_BLOCK = 32;
    static constexpr std::size_t s_uiSUB_BLOCKS = 4;
    static constexpr std::size_t s_uiBLOCK = s_uiSUB_BLOCK * s_uiSUB_BLOCKS;
    static constexpr std::size_t s_uiHOP = s_uiSUB_BLOCK;
    static constexpr std::size_t s_uiON_BLOCKS = 5;
    static constexpr std::size_t s_uiOFF_BLOCKS = 4;
    // Per-tone level floor and window of twist (high group minus low group,
    // dB), share of the block's power the two tones must hold to start a
    // key and to keep it, and the accepted offset of each tone (share of
    // its frequency).
    static constexpr double s_dMIN_TONE_DBM0 = -48.0;
    static constexpr double s_dMAX_TWIST_DB = 6.5;
    static constexpr double s_dMIN_TWIST_DB = -11.0;
    static constexpr double s_dMIN_PURITY = 0.7;
    static constexpr double s_dMIN_KEEP_PURITY = 0.45;
    // A key once started is kept while its tones stay this much further
    // past the level floor and the twist window (dB): a block's levels move
    // with the tones' leakage into each other, and a key near a limit would
    // otherwise end and start again.
    static constexpr double s_dKEEP_MARGIN_DB = 3.0;
    static constexpr double s_dMAX_OFFSET = 0.025;
    // Each other frequency of a group stays this far below the strongest.
    static constexpr double s_dMIN_PEAK_RATIO_DB = 6.0;

    // What one block showed.
    struct Block {
        int iKey = -1;              // the key it holds, -1 for none
        int iRow = -1;              // strongest row and column
        int iColumn = -1;
        double dRowDbm0 = -200.0;   // their levels (corrected for the offsets)
        double dColumnDbm0 = -200.0;
        double dPurity = 0.0;       // their share of the block's power
        double dRowOffsetHz = 0.0;  // measured over the blocks of the run so far (at most a block's length)
        double dColumnOffsetHz = 0.0;
    };

    DtmfReceiver();
    // Forgets the measures and the key state.
    void reset();
    // Takes the samples (8000/s, the 16-bit scale), classifies every block
    // they complete and sets out_pKeys[k] for k in 0..15: 1 for a key on at
    // the end of the samples, or started during them after a call that did
    // not report it; else 0.  Samples that are not finite count as silence.
    void push(const double* in_pSamples, std::size_t in_uiCount, double* out_pKeys);
    // The last block classified, and the key on now (-1 none).
    const Block& getLastBlock() const { return m_lastBlock; }
    int getCurrentKey() const { return m_iCurrentKey; }
    // Samples taken since construction or reset, and the sample count at
    // which the current key (or the last one) started to be reported.
    unsigned long long getSampleCount() const { return m_ullSamples; }
    unsigned long long getKeyStartSample() const { return m_ullKeyStart; }

    // The RFC 2833 event (0..15) of a DTMF character, -1 for another one.
    static int eventOfKey(char in_cKey);

private:
    void closeSubBlock();
    void classifyBlock();

    static constexpr std::size_t s_uiTONES = 8;
    static constexpr std::size_t s_uiTURNS = 4;
    // The sub-block being summed: position, sums of x cos, x sin, x, x^2.
    std::size_t m_uiInSub;
    float m_afRe[s_uiTONES];
    float m_afIm[s_uiTONES];
    double m_dSum;
    double m_dSquares;
    // e^{-i w n0} of each frequency at the current sub-block's first sample.
    double m_adRefRe[s_uiTONES];
    double m_adRefIm[s_uiTONES];
    // The last s_uiSUB_BLOCKS sub-blocks (ring) and how many were closed.
    double m_adSubRe[s_uiSUB_BLOCKS][s_uiTONES];
    double m_adSubIm[s_uiSUB_BLOCKS][s_uiTONES];
    double m_adSubSum[s_uiSUB_BLOCKS];
    double m_adSubSquares[s_uiSUB_BLOCKS];
    std::size_t m_uiSubClosed;
    // The previous block's values, and the phase turns (rad per hop) of the
    // run's row and column over its last blocks (ring).
    double m_adPrevRe[s_uiTONES];
    double m_adPrevIm[s_uiTONES];
    double m_adRowTurn[s_uiTURNS];
    double m_adColumnTurn[s_uiTURNS];
    Block m_lastBlock;
    int m_iRunKey;
    std::size_t m_uiRun;    // consecutive blocks whose strongest pair is m_iRunKey
    std::size_t m_uiShown;  // the last of them that show the key
    int m_iCurrentKey;
    std::size_t m_uiMissing;
    unsigned long long m_ullSamples;
    unsigned long long m_ullKeyStart;
    bool m_abOnDuring[s_uiKEYS];
    bool m_abReported[s_uiKEYS];
};

} // namespace Xpr
} // namespace Math
} // namespace Telvaro

#endif
