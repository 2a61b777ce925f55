// The drop-down of an owner-drawn menu under a toolbar or infobar element, or at the cursor.
#pragma once

#include "platform/host/ToolbarElement.h"
#include "ui/OwnerDrawMenu.h"

struct IPageTab;

// Shows the menu under the element (at the cursor without one) in the site's window; false when
// it was not shown.
bool ShowContextMenu(COwnerDrawMenu* menu, IToolbarElement* anchorElement, IOwnerDrawMenuListener* listener,
                     IPageTab* site, BYTE alignFlag);
// Widens the anchor by a pixel at the top and at the bottom (one more at the bottom in Internet
// Explorer) and tells the site's layout direction, read once per process from the first site.
void GetMenuAnchorRect(RECT& rect, IPageTab* site, bool* rightToLeft);
// Tests start from a process that has not read the layout direction.
void ResetMenuAnchorLayoutForTests();
