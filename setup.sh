#!/usr/bin/env bash
# Sets up a Debian machine for voxmantle, builds it, and runs one job:
#   ./setup.sh main    install, build (optimised) and run the demonstration
#                      (the PRI daemon with two simulated spans and a gateway)
#   ./setup.sh test    install, build with AddressSanitizer + UBSan, run every test
#   ./setup.sh bench   install, build optimised without sanitizers, run the benchmarks
#   ./setup.sh tsan    install, build with ThreadSanitizer, run every test
#   ./setup.sh numeric install, build the numeric libraries' tests optimised (-O3,
#                      no sanitizers) and run them
#   ./setup.sh fuzz    install, build the libFuzzer targets with clang in build/fuzz
# Packages already present are not reinstalled, so repeated runs are quick.
set -euo pipefail
cd "$(dirname "$0")"

job=${1:-main}

# lld links the programs and libraries (about twice as fast as the default
# linker on the sanitizer build; without it the build falls back to gold).
# zziplib (libzzip-dev) reads the ZIP tone packages, plain or scrambled.
packages=(
  g++ cmake ninja-build pkg-config lld
  libace-dev liblog4cplus-dev
  libboost-dev libboost-regex-dev libboost-program-options-dev libboost-python-dev python3-dev
  libboost-serialization-dev
  libpcre2-dev libxml2-dev asn1c libsndfile1-dev libusrsctp-dev
  libzzip-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
)
# Needed by the tests (and the benchmarks that reuse their signals): libpri
# is the independent ISDN peer the kit's engines are checked against, tshark
# decodes the frames they exchange; xmllint checks the archives the math
# tests write and PSTN configuration files against their schema; sox makes
# the audio fixtures and soxi checks the WAV files the audio tests write;
# openssl's asn1parse reads the caller-name encoder's output independently;
# ps (procps) shows the service tests a daemon's priority; numpy is the
# independent reference of the Fourier transform tests (run with
# /usr/bin/python3); zip makes the archives the ZIP file system tests read
# and unzip says what they hold (also the reference of the package-reading
# benchmark); scipy.optimize is the reference of the line searches in the
# network trainer tests.
test_packages=(libpri-dev tshark libxml2-utils procps python3-numpy openssl sox zip unzip python3-scipy)
# Needed by the benchmarks only (the references they are timed against;
# nothing we ship links them): FFTW for the spectrum, spandsp's DTMF and
# supervisory-tone receivers for the tone detectors, FANN for the neural
# networks.
bench_packages=(libfftw3-dev libspandsp-dev libfann-dev)
# Needed by the fuzz build only: clang and its run-time (libFuzzer).
fuzz_packages=(clang libclang-rt-14-dev)
case "$job" in
  main) ;;
  test|tsan|numeric) packages+=("${test_packages[@]}") ;;
  bench|warnings) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  fuzz) packages+=("${test_packages[@]}" "${fuzz_packages[@]}") ;;
  *) packages+=("${test_packages[@]}" "${bench_packages[@]}" "${fuzz_packages[@]}") ;;
esac

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "setup: installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

configure_and_build() { # <build dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Twice as many tests as cores at a time: the longest tests (the daemon's
# and the stack's end-to-end calls, the libpri and link tests) spend most
# of their time waiting on protocol timers, not computing.
run_tests() { # <build dir> [ctest arguments...]
  local dir=$1; shift
  ctest --test-dir "$dir" -j "$((jobs * 2))" --output-on-failure --timeout 300 "$@"
}

install_missing

case "$job" in
  main)
    configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOXMANTLE_TESTS=OFF -DVOXMANTLE_BENCH=OFF
    # The daemon, the network side of two simulated spans and a media
    # gateway in a private network namespace, calls both ways (README.md,
    # "The demonstration"); voxmantle-demo is still built beside it.
    ./build/release/bin/vgwprid-demo
    ;;
  test)
    # The benchmarks are built by the bench and warnings jobs, not here:
    # they run no test (but the one that a test runs), and they were a
    # tenth of this build.
    configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DVOXMANTLE_SANITIZE=ON -DVOXMANTLE_WERROR=ON \
      -DVOXMANTLE_BENCH_IN_ALL=OFF
    # The load test runs here for 20 seconds; its full minute (label
    # "load") is the bench job's.
    run_tests build/asan -LE load
    ;;
  tsan)
    configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DVOXMANTLE_TSAN=ON -DVOXMANTLE_BENCH=OFF
    run_tests build/tsan -LE load
    ;;
  numeric)
    # The tests of the numeric libraries (math, the expression language and
    # its tone detectors, networks, HMMs, machine learning, tone detection)
    # in the optimised build: their results must not depend on what the
    # optimiser makes of the arithmetic, which the sanitizer build does not
    # show.  Only those tests and what they need are built (the tools some
    # of them run are named: the folders' test programs do not wait for
    # them).
    cmake -S . -B build/numeric -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOXMANTLE_BENCH=OFF -DVOXMANTLE_WERROR=ON >/dev/null
    cmake --build build/numeric -j "$jobs" --target voxmantle-math-tests voxmantle-mathxpr-tests \
      voxmantle-nnet-tests voxmantle-markov-tests voxmantle-ml-tests voxmantle-media-tone-tests \
      voxmantle-data-convert voxmantle-nnet-train voxmantle-nnet-test voxmantle-audio-annotate
    run_tests build/numeric -R '^voxmantle-(math|mathxpr|nnet|markov|ml|media-tone)-' \
      -E '^voxmantle-ml-sequence-detector-'
    ;;
  fuzz)
    configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DVOXMANTLE_FUZZ=ON -DVOXMANTLE_TESTS=OFF -DVOXMANTLE_BENCH=OFF
    echo "fuzz targets (see README.md, Fuzzing):"
    ls build/fuzz/bin/*_fuzz
    ;;
  bench)
    configure_and_build build/bench -DCMAKE_BUILD_TYPE=Release -DVOXMANTLE_TESTS=OFF
    for b in build/bench/bin/*_bench; do
      echo "== $b"
      "$b"
    done
    # The daemon under a full minute of calls on two spans (the tests
    # labelled "load"), optimised, only what that test needs.
    cmake -S . -B build/load -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOXMANTLE_BENCH=OFF >/dev/null
    cmake --build build/load -j "$jobs" --target vgwprid-socket-call_load_test
    run_tests build/load -L load
    ;;
  warnings)
    # The optimised build with tests and benchmarks, every warning an error
    # (the optimiser finds some that a debug build does not).
    configure_and_build build/warnings -DCMAKE_BUILD_TYPE=Release -DVOXMANTLE_WERROR=ON
    ;;
  *)
    echo "usage: $0 main|test|tsan|numeric|bench|fuzz|warnings" >&2
    exit 2
    ;;
esac
