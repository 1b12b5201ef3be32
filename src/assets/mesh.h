// The mesh record and the 3DS reader.
#pragma once

namespace vorlune {

struct Mesh;

}  // namespace vorlune
