#pragma once
// The rows of the workbench's "待回复" pending list, read from the OCR lines of the list's
// region, and the test for interface noise among chat and list lines. Pure functions.

#include <string>
#include <vector>

#include "workbench/ocr_line.h"

namespace lmj {

struct PendingRow {
    const OcrLine* line = nullptr;  // points into the vector given to ParsePendingRows
    std::wstring text;              // the row's cleaned preview, 1 to 40 units
};

// The rows below the list header, top to bottom: lines whose centre lies more than 16 and at
// most 190 px below the header's centre, whose left edge is at most 30 px left of the header's,
// and whose cleaned preview (CleanPreviewText of NormalizeLine) has 1 to 40 units, is no
// interface noise and is usable. Rows with equal centres keep the OCR order. The rows point into
// `lines`, which must outlive them.
std::vector<PendingRow> ParsePendingRows(const std::vector<OcrLine>& lines, double header_centre_y, int header_left);

// True when the text is workbench interface noise: IsWorkbenchUiNoise, or one of the list's and
// chat panel's own words (waiting times, "全部在售", quick-reply panels, ...).
bool IsChatUiNoise(const std::wstring& text);

}  // namespace lmj
