// Regexx: pattern and subject from outside.
// Input: byte 0 = compile flags (low four bits), then the pattern, a NUL,
// the subject, and optionally a NUL and a replacement text.
#include "FuzzSupport.h"

#include <telvaro/Regexx.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using Telvaro::Regexx;
  using Telvaro::RegexxMatch;
  if (size < 1)
    return 0;
  const unsigned flags = data[0] & 0x0f;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = rest.find('\0');
  const std::string pattern = rest.substr(0, cut);
  std::string subject = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  std::string replacement = "<$0>";
  const size_t cut2 = subject.find('\0');
  if (cut2 != std::string::npos) {
    replacement = subject.substr(cut2 + 1);
    subject.resize(cut2);
  }

  Regexx re(pattern, flags);
  Regexx copy(re);
  if (!re.isValid())
    return 0;
  (void)re.captureCount();
  (void)re.matches(subject);
  (void)re.fullMatch(subject);
  RegexxMatch m;
  size_t start = 0;
  for (int i = 0; i < 4 && copy.search(subject, m, start); ++i) {
    for (size_t g = 0; g < m.size() + 1; ++g)
      (void)m.str(g);
    const size_t end = m.position(0) + m.length(0);
    start = end > start ? end : start + 1;
  }
  std::string out;
  (void)re.replace(subject, replacement, out, true);

  // Whatever the text, its escaped form matches exactly that text.
  Regexx literal(Regexx::escape(subject));
  if (!literal.isValid() || !literal.fullMatch(subject))
    FuzzSupport::invariantBroken();
  return 0;
}
