// The softmax output layer: outputs that are positive and add up to one.
#include "NNetArchive.h"

#include <telvaro/Logger.h>
#include <telvaro/NNetLayer.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>

#include <cmath>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.SoftmaxLayer")

namespace Telvaro {
namespace NeuralNetwork {

namespace {
// The activation's saturation: a local sum above it counts as this, one
// below its negative contributes nothing.
const double cSATURATION = 45.0;
} // namespace

bool SoftmaxLayer::propagate(const double* in_pFirst, const double* in_pLast, Math::DoubleVector& out) const {
    if (!Base::propagate(in_pFirst, in_pLast, out)) return false;
    double* const p = out.data();
    const std::size_t n = out.size();
    if (n == 0) return true;
    // The largest clamped sum is taken off before the exponentials: the
    // result is that of exp(x) / sum(exp(x)) without overflow, and the sum
    // holds at least exp(0) = 1.
    double dMax = -HUGE_VAL;
    for (std::size_t j = 0; j < n; ++j)
        if (p[j] >= -cSATURATION) dMax = std::max(dMax, std::min(p[j], cSATURATION));
    double dSum = 0.0;
    if (dMax == -HUGE_VAL) {
        // Every sum below -45: the clamped form would divide 0 by 0; the
        // plain softmax of the sums is given instead.
        dMax = p[0];
        for (std::size_t j = 1; j < n; ++j) dMax = std::max(dMax, p[j]);
        for (std::size_t j = 0; j < n; ++j) {
            p[j] = std::exp(p[j] - dMax);
            dSum += p[j];
        }
    } else {
        for (std::size_t j = 0; j < n; ++j) {
            const double x = p[j];
            p[j] = x < -cSATURATION ? 0.0 : std::exp(std::min(x, cSATURATION) - dMax);
            dSum += p[j];
        }
    }
    const double r = 1.0 / dSum;
    for (std::size_t j = 0; j < n; ++j) p[j] *= r;
    return true;
}

template <class Archive>
void SoftmaxLayer::serialize(Archive& ar, const unsigned int) {
    ar& boost::serialization::make_nvp(ArchiveName::cLAYER_IMPL, boost::serialization::base_object<Base>(*this));
}

} // namespace NeuralNetwork
} // namespace Telvaro

BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::SoftmaxLayer)
