#pragma once
// A list that is hidden keeps no current item. Assistive technology reads a list's current item
// as the focused one, whether the list is shown or not, so a hidden list would go on telling a
// screen reader that one of its lines has the focus.

class QAbstractItemView;

namespace kestrow {

// From now on, whenever the view is hidden (not merely its window), its current item goes; the
// selection stays. Shown again, the view takes a current item as usual when it gets the focus.
void ForgetCurrentItemWhenHidden(QAbstractItemView* view);

}  // namespace kestrow
