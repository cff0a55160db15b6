#pragma once
// frmLumbrel's design-time layout, in twips of the client area.

namespace kestrow::lumbrel_layout {

struct Place {
  float left;
  float top;
  float width;
  float height;
};

// The client area and where its top-left corner starts on the screen.
inline constexpr Place kClientArea{735, 2760, 8070, 4140};

inline constexpr Place kList1{72, 468, 7944, 2790};
inline constexpr Place kLabel1{108, 144, 2820, 192};
inline constexpr Place kCmdExit{7344, 3564, 648, 456};
inline constexpr Place kCmdCheckDiskQuery{72, 3564, 1188, 456};
inline constexpr Place kCmdCheckDiskEnum{1404, 3564, 1188, 456};
inline constexpr Place kTxtMinSize{5652, 72, 888, 285};
inline constexpr Place kLabel2{4608, 108, 996, 192};
inline constexpr Place kCmdGetProcesses{2700, 3564, 1188, 456};
inline constexpr Place kListView{72, 468, 7944, 2940};

// The resize rules, from the window's outer width W and height H.
inline constexpr float kListsLeft = 120;             // Left of both lists
inline constexpr float kListsWidthMargin = 280;      // Width = W - 280
inline constexpr float kListsHeightMargin = 1620;    // Height = H - 1620
inline constexpr float kButtonsTopFromBottom = 1000; // Top of the buttons = H - 1000

}  // namespace kestrow::lumbrel_layout
