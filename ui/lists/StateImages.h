#pragma once
// The pictures of the two lists: the five host state images of the host list's first
// column (the image index is the host's eventState) and the two images of the event
// list. Made once from the SVGs compiled into the program and shared by every row;
// window thread only.
#include <QIcon>

namespace hw {

// 0 green disc (up), 1 yellow disc (changing, and every new host), 2 red disc (down),
// 3 half red, half yellow (no state uses it), 4 red ring with a yellow centre (loss
// rate over the threshold). Any other value gets an empty icon.
const QIcon& StateIcon(int eventState);

// 0 green ("point is up"), 1 red (every other event). Any other value: empty icon.
const QIcon& EventIcon(int image);

}  // namespace hw
