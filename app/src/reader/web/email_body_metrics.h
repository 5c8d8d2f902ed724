#pragma once

// The width of a message body in the desktop reader, for a window this wide
// (logical pixels). Hosted pages are laid out at it so that they measure
// themselves at the width they are shown at.
double desktopEmailBodyWidth(double windowWidth);
// The same in the phone reader, whose body card spans the column between
// its 20 px margins.
double phoneEmailBodyWidth(double windowWidth);
// The one of the two this form factor shows.
double emailBodyWidth(double windowWidth);

// The tallest e-mail view drawn reliably at this device pixel ratio (one
// 16384-pixel graphics texture), at most 30000.
double maxEmailViewHeight(double devicePixelRatio);
