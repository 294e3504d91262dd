// Where the wide layout's side panels sit over the content area.

// The window's title strip lies over the top 32 pixels and takes the pointer there, so the panels start below
// it, with the same 5-pixel margin as on the other sides.
export const WIDE_PANEL_PLACE = "absolute inset-x-[5px] bottom-[5px] top-[37px]";
