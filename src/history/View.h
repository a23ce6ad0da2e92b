#pragma once
// An asset's history as the views show it, read from the store: the drift over all runs
// from the states the store keeps, and only the runs in view read in full. The cost grows
// with the runs in view, not with the asset's history or the store's.

#include "history/Analysis.h"
#include "history/Store.h"

namespace history {

// Throws StoreError.
AssetHistory InView(Store& store, const AssetSummary& asset, int intervalMonths, View view);

}  // namespace history
