// Reading data-generator files.
//
// A data-generator file is a Boost.Serialization XML archive holding, below
// its root, an optional "MLDataGeneratorLib" list of library base names and
// the generator as the polymorphic pointer "MLDataGenerator" (named by its
// export key, "MLVectorFileDataGenerator" for instance).  The libraries are
// loaded first so that the generator classes they hold are known.
//
// Only libraries of this project are ever loaded: a base name must begin
// "voxmantle-" or be on the list given to setAllowedDataGeneratorLibraries,
// and must not hold "/" or "..".  Any other name is refused with an ERROR
// naming it, and then no library of the list is loaded.
//
//   DiskFileSystem-backed stream in;  // opened by the caller
//   Handle<DataGenerator> hGen(loadDataGeneratorFromStream(in));
//   if (hGen.isNull() || in.fail()) ... the load failed (logged)
#ifndef TELVARO_MLDATAGENERATORFACTORY_H
#define TELVARO_MLDATAGENERATORFACTORY_H

#include <telvaro/MLDataGenerator.h>

#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

// A new generator owned by the caller, or null after an ERROR (a refused or
// unloadable library, a malformed archive: failbit is then set on the
// stream).  Documents above 16 MiB are refused unread.
DataGenerator* loadDataGeneratorFromStream(std::istream& io_stream);

// The same with the library loader given (tests, fuzzing); the default
// loader is DynLibsLoader::loadDynLib.
typedef std::function<bool(const char*)> DataGeneratorLibLoader;
DataGenerator* loadDataGeneratorFromStream(std::istream& io_stream, const DataGeneratorLibLoader& in_loader);

// Library base names accepted beside the "voxmantle-" ones (replaces the
// list).  Names with "/" or ".." stay refused.
void setAllowedDataGeneratorLibraries(const std::vector<std::string>& in_vNames);
// Whether a data-generator file may name this library.
bool isAllowedDataGeneratorLibrary(const std::string& in_strName);

// Writes a data-generator file for in_generator (with in_vLibs as
// "MLDataGeneratorLib" unless empty).  False, with an ERROR, when the
// generator cannot be saved.
bool saveDataGeneratorToStream(std::ostream& out, const DataGenerator& in_generator,
                               const std::vector<std::string>& in_vLibs);

} // namespace MachineLearning
} // namespace Telvaro

#endif
