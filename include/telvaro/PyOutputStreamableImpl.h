// Objects printable from Python through their write().
//
// A class derives from PyOutputStreamableImpl, defines write(), and is
// exported to Python as a subclass of "OutputStreamableImpl":
//
//     PyOutputStreamableImpl::exportToPython();
//     boost::python::class_<Alarm, boost::python::bases<PyOutputStreamableImpl>,
//                           boost::noncopyable>("Alarm", boost::python::no_init);
//
// str() of such an object in Python is then the text its write() produces.
#ifndef TELVARO_PYOUTPUTSTREAMABLEIMPL_H
#define TELVARO_PYOUTPUTSTREAMABLEIMPL_H

#include <telvaro/TSPyObjPtr.h>

#include <boost/python/str.hpp>

#include <telvaro/Object.h>

namespace Telvaro {

class PyOutputStreamableImpl : public virtual OutputStreamable {
public:
    ~PyOutputStreamableImpl() override {}

    // The text written by write(), as a Python str (bytes that are not
    // UTF-8 become U+FFFD).  The caller (Python) holds the GIL.
    boost::python::str toPyString() const;

    // Defines the Python class "OutputStreamableImpl" (no constructor from
    // Python; "__str__" is toPyString) in the current Boost.Python scope.
    // The caller holds the GIL.
    static void exportToPython();
};

} // namespace Telvaro

#endif
