/*
 * Seeds an Analyser from the store's point states and the summary, shows it each run in view, then
 * returns what Finish makes of them.
 */
#include "history/View.h"

namespace history {

AssetHistory InView(Store& store, const AssetSummary& asset, int intervalMonths, View view) {
    Analyser a(asset.asset, intervalMonths, view);
    a.Seed(store.PointStatesOf(asset.asset), asset.runs, ParseInstant(asset.lastCalibration),
           asset.lastVerdict);
    for (const RunEntry& run : store.RecentRunsOfAsset(asset.asset, view.lastRuns, view.since))
        a.Show(run);
    return a.Finish();
}

}  // namespace history
