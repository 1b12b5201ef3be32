#include "scenes/asset_table.h"
#include "scenes/scenes.h"

namespace vorlune {

namespace {

AssetTable assets{};

}  // namespace

const AssetTable& asset_table() {
    return assets;
}

void reset_asset_table() {
    assets = AssetTable{};
}

// Loading arrives with the archive reader and the asset loaders; until then the table stays
// empty and the scenes draw without textures.
void run_loading_scene() {}

}  // namespace vorlune
