// Whole-file copies of the file registry (TDataEngine::CopyToFile,
// CopyFromFile, CopyToHandle, CopyFromHandle, SkipFromHandle) and the
// compressed copy stream they read and write (stored little-endian):
//
//   offset  bytes  content
//   0       16     MD5 digest of CompressionStreamSignature
//   16      1      compression level (1..9)
//   17      4      length L1 of the first piece
//   21      L1     the first 65,536 bytes of the file as compressed by
//                  TDataEngine::Compress
//   ...     4 + Li further pieces of 65,536 bytes each before compression;
//                  only the last may be shorter
//
// A copy without compression is the file's bytes as they are; a reader tells
// the two apart by the first 16 bytes.
//
// Every read and write of a copy is checked: a failed or short read gives
// -9217, a failed or short write -9218; a compressed piece that the readers
// would refuse (a length outside 1..131,072) gives -15001. A damaged stream (a piece length
// outside 1..131,072, a stream that ends early) gives -9217; a piece that does
// not inflate, or inflates to more than 65,536 bytes or to another size than
// its place in the file requires, gives -15002. Nothing is written past the
// data the stream declares.
#pragma once

#include <cstdint>

#include "foundation/md5.h"

namespace veskar {

// The text whose MD5 digest opens a compressed copy stream.
inline constexpr const char* CompressionStreamSignature = "VESKAR Compressed Copy Stream 1.00";

// Uncompressed bytes per piece.
inline constexpr int32_t CopyPieceSize = 65536;
// The largest stored piece length a reader accepts (its read buffer).
inline constexpr int32_t CopyMaxStoredPieceSize = 131072;
// Digest and level byte.
inline constexpr int32_t CopyStreamHeaderSize = 17;

// The digest of CompressionStreamSignature.
const TMD5Digest& CompressionStreamDigest();

}  // namespace veskar
