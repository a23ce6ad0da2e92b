#pragma once
// The history as a static site for a lab's quality manager: an index of every asset (its
// last calibration, verdict, due date and predicted limit date; sorted by a small script of
// the page's own, or by #sort=COLUMN in its address), a page per asset with its charts, and
// the due list. HTML and SVG only, nothing from the network: it opens from the file system
// or from any web server.

#include <QDate>
#include <cstddef>
#include <string>

#include "history/Store.h"

namespace cli {

// The days ahead that the due list looks.
inline constexpr int kSiteDueWithinDays = 30;

// The page of an asset in the site's folder "assets": its ID spelt with letters, digits, '.'
// and '-' only (every other byte as _XX), so that no ID names another file or folder.
std::string AssetPageName(const std::string& asset);

// Writes index.html, due.html and assets/*.html into `folder` (made when missing); each page
// whole or not at all. The number of assets. Throws history::StoreError, platform::FileError.
size_t WriteSite(history::Store& store, const std::string& folder, int intervalMonths,
                 size_t lastRuns, const QDate& today);

}  // namespace cli
