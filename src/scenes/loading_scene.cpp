#include "scenes/asset_table.h"
#include "scenes/scenes.h"

namespace vorlune {

AssetTable assets{};

// Loading arrives with the archive reader and the asset loaders; until then the table stays
// empty and the scenes draw without textures.
void run_loading_scene() {}

}  // namespace vorlune
