/*
 * Gives Python a __str__ for C++ objects that write themselves to a stream: the text produced by
 * write is decoded as UTF-8 into a Python string.
 */
#include <telvaro/PyOutputStreamableImpl.h>

#include <boost/python/class.hpp>
#include <boost/python/handle.hpp>

#include <sstream>
#include <string>

namespace Telvaro {

boost::python::str PyOutputStreamableImpl::toPyString() const {
    std::ostringstream out;
    write(out);
    const std::string strText = out.str();
    // With "replace", bytes that are not valid UTF-8 become U+FFFD instead of raising.
    PyObject* const pText =
        PyUnicode_DecodeUTF8(strText.data(), static_cast<Py_ssize_t>(strText.size()), "replace");
    return boost::python::str(boost::python::handle<>(pText));
}

void PyOutputStreamableImpl::exportToPython() {
    boost::python::class_<PyOutputStreamableImpl, boost::noncopyable>("OutputStreamableImpl", boost::python::no_init)
        .def("__str__", &PyOutputStreamableImpl::toPyString);
}

} // namespace Telvaro
