/*
 * Turns a state or event number into an icon from a fixed array that is built on the first call
 * and shared from then on, with one bounds-checked lookup behind both functions.
 */
#include "ui/lists/StateImages.h"

#include <array>

namespace hw {

namespace {

template <size_t N>
const QIcon& Pick(const std::array<QIcon, N>& icons, int index) {
  // Pick returns a reference, so the empty icon has to outlive the call; with six icons, -1 and 6
  // both end here.
  static const QIcon none;
  return index >= 0 && static_cast<size_t>(index) < N ? icons[static_cast<size_t>(index)] : none;
}

}  // namespace

const QIcon& StateIcon(int eventState) {
  // Index 5: behind a parent that is down (kStateUnreachable).
  static const std::array<QIcon, 6> icons = {
      QIcon(":/icons/state-up.svg"),   QIcon(":/icons/state-changing.svg"), QIcon(":/icons/state-down.svg"),
      QIcon(":/icons/state-half.svg"), QIcon(":/icons/state-lostrate.svg"), QIcon(":/icons/state-unreachable.svg"),
  };
  return Pick(icons, eventState);
}

const QIcon& EventIcon(int image) {
  static const std::array<QIcon, 2> icons = {QIcon(":/icons/event-up.svg"), QIcon(":/icons/event-other.svg")};
  return Pick(icons, image);
}

}  // namespace hw
