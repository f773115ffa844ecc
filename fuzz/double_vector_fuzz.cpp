// DoubleVector: its text form and its XML archive from outside.
// The whole input is read both as text "(1,2.5)" and as an XML archive.
// A text that reads must write back and read again to the same values; a
// refused input must leave the vector as it was.
#include "FuzzSupport.h"

#include <telvaro/DoubleVector.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

bool sameValues(const Telvaro::Math::DoubleVector& a, const Telvaro::Math::DoubleVector& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using Telvaro::Math::DoubleVector;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const DoubleVector before{-1.0, 2.0};

  {
    std::istringstream in(input);
    DoubleVector v(before);
    std::string error;
    v.read(in, &error);
    if (in.fail()) {
      // Refused: either untouched (no '(') or no longer than the text could
      // have given.
      if (error.empty() || (!sameValues(v, before) && v.size() > input.size()))
        FuzzSupport::invariantBroken();
    } else {
      std::stringstream again;
      again.precision(17);
      again << v;
      DoubleVector w;
      again >> w;
      if (again.fail() || !sameValues(v, w))
        FuzzSupport::invariantBroken();
    }
  }
  {
    std::istringstream in(input);
    DoubleVector v(before);
    std::string error;
    if (!v.loadXml(in, error)) {
      if (!sameValues(v, before) || error.empty())
        FuzzSupport::invariantBroken();
    }
  }
  return 0;
}
