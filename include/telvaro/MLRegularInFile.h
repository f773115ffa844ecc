// The regular-file input stream of the readers of learning data (vector
// text and binary vector files, split files and their descriptions): see
// telvaro/RegularInFileStream.h.
#ifndef TELVARO_MLREGULARINFILE_H
#define TELVARO_MLREGULARINFILE_H

#include <telvaro/RegularInFileStream.h>

namespace Telvaro {
namespace MachineLearning {

using Telvaro::RegularInFileStream;

} // namespace MachineLearning
} // namespace Telvaro

#endif
