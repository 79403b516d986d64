// Interaction events of the player port's second subject; nothing notifies
// through it.
#pragma once

namespace MV_INTERACTION_DEF {

struct event_notify_param {
    int event = 0;
    int value = 0;
};

}  // namespace MV_INTERACTION_DEF
